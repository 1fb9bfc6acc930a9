#!/usr/bin/env bash
# End-to-end checks of the plughost command: plughost_test.sh PLUGHOST CASE [FIXTURE]
set -uo pipefail
plughost=$1 case=$2 fixture=${3:-}
sample=$(cd "$(dirname "$0")/../../samples" && pwd)/sample.png
tests=$(cd "$(dirname "$0")" && pwd)
hostile=$tests/hostile
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
# expect_error STATUS TEXT COMMAND...: fails unless the command exits with STATUS
# and says TEXT on standard error, and leaves no partial file behind.
expect_error() {
  local status=$1 text=$2
  shift 2
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" = "$status" ] || fail "$* exited $got, expected $status ($(cat err.txt))"
  grep -qF -- "$text" err.txt || fail "$*: expected '$text' in: $(cat err.txt)"
  no_temporary_files "$*"
}
# Fails when a temporary output file (or the old fixed name) is left behind.
no_temporary_files() {
  ! ls -A | grep -q 'plughost-' || fail "$1 left a temporary file: $(ls -A | grep plughost-)"
}

case $case in
  list)
    "$plughost" list >all.txt || fail "list failed"
    grep -q '^shapebase$' all.txt || fail "shapebase missing from list"
    "$plughost" list shapebase >one.txt || fail "list shapebase failed"
    grep -qF 'method Operator_Add(rval as Point) as Point' one.txt || fail "Point methods missing"
    grep -qF 'property x as Integer   (read/write)' one.txt || fail "Point properties missing"
    expect_error 1 "no library nosuch is loaded" "$plughost" list nosuch
    expect_error 1 "no plug-ins found" "$plughost" --plugins "$work" list
    expect_error 2 "unknown command" "$plughost" frobnicate
    ;;
  md5)
    printf 'abc' >abc.txt
    printf '' >empty
    head -c 1000001 /dev/zero >zeros
    cp abc.txt 'odd\name'
    cp abc.txt "$(printf 'carriage\rreturn')"
    cp abc.txt "$(printf 'new\nline')"
    "$plughost" md5 abc.txt empty zeros 'odd\name' "$(printf 'carriage\rreturn')" \
      "$(printf 'new\nline')" >sums.txt || fail "md5 failed"
    md5sum abc.txt empty zeros 'odd\name' "$(printf 'carriage\rreturn')" "$(printf 'new\nline')" |
      cmp -s - sums.txt || fail "md5 lines differ from md5sum's: $(od -c sums.txt | head)"
    grep -qx '900150983cd24fb0d6963f7d28e17f72  abc.txt' sums.txt || fail "md5 of abc: $(cat sums.txt)"
    md5sum -c --quiet sums.txt || fail "md5sum -c rejects our output"
    [ "$(printf 'abc' | "$plughost" md5)" = "900150983cd24fb0d6963f7d28e17f72  -" ] ||
      fail "md5 of standard input"
    expect_error 1 "cannot read missing" "$plughost" md5 abc.txt missing
    grep -q 'abc.txt' out.txt || fail "files after a failure are still digested"
    ;;
  md5-check)
    # Lists go both ways: what md5sum writes (every form: escaped names, "*" for
    # binary, --tag) is checked as md5sum -c checks it, and md5sum reads ours.
    printf 'abc' >abc.txt
    printf 'x' >x.txt
    names=(abc.txt x.txt 'odd\name' "$(printf 'new\nline')" "$(printf 'car\rret')" "with space")
    for name in "${names[@]:2}"; do cp abc.txt "$name"; done
    { md5sum "${names[@]}"; md5sum --tag abc.txt; md5sum -b x.txt; } >theirs.md5
    "$plughost" md5 -c theirs.md5 >got.txt 2>err.txt || fail "md5 -c of md5sum's list: $(cat err.txt)"
    md5sum -c theirs.md5 | cmp -s - got.txt || fail "md5 -c printed: $(od -c got.txt | head)"
    [ ! -s err.txt ] || fail "md5 -c of a good list said: $(cat err.txt)"
    [ "$("$plughost" md5 --check --quiet theirs.md5)" = "" ] || fail "--quiet printed OK lines"
    "$plughost" md5 "${names[@]}" >ours.md5 && md5sum -c --status ours.md5 || fail "md5sum -c of ours"
    md5sum ours.md5 | "$plughost" md5 -c - >got.txt && [ "$(cat got.txt)" = "ours.md5: OK" ] ||
      fail "a list on standard input: $(cat got.txt)"

    # Failures: a file changed since, a missing one, a malformed line, beside a
    # comment, an empty line, a CRLF line and an upper-case digest; and a list
    # whose only fault is a malformed line. Each option gives md5sum's lines, exit
    # status and warnings.
    { md5sum abc.txt | tr a-f A-F; echo '# a comment'; echo; echo 'not a checksum line'
      printf '%s  missing\r\n' "$(md5sum <abc.txt | cut -c1-32)"; md5sum -b x.txt 'odd\name'
    } >mixed.md5
    { md5sum abc.txt; echo 'not a checksum line'; } >malformed.md5
    printf 'y' >x.txt
    warnings() {
      sed -n 's/^[a-z0-9]*: \(WARNING: .*\|.*improperly formatted.*\|.*no file was verified\)$/\1/p' "$1"
    }
    for list in mixed.md5 malformed.md5; do
      for options in "" --quiet --status -w --warn --strict "--status --strict" "--status -w" \
        --ignore-missing; do
        # shellcheck disable=SC2086 # the options as words
        md5sum -c $options $list >want.txt 2>want.err
        want=$?
        # shellcheck disable=SC2086
        "$plughost" md5 -c $options $list >got.txt 2>got.err
        got=$?
        [ "$got" = "$want" ] || fail "md5 -c $options $list exited $got, md5sum $want"
        cmp -s want.txt got.txt || fail "md5 -c $options $list printed: $(cat got.txt)"
        [ "$(warnings got.err)" = "$(warnings want.err)" ] ||
          fail "md5 -c $options $list warned: $(cat got.err)"
      done
    done
    "$plughost" md5 -c mixed.md5 >/dev/null 2>got.err
    grep -qx 'plughost: WARNING: 1 computed checksum did NOT match' got.err ||
      fail "the warnings do not name plughost: $(cat got.err)"
    # A list with no valid line fails; so does a list that cannot be read.
    printf 'junk\n' >junk.md5
    expect_error 1 "junk.md5: no properly formatted checksum lines found" "$plughost" md5 -c junk.md5
    expect_error 1 "cannot read nosuch.md5" "$plughost" md5 -c nosuch.md5 theirs.md5
    grep -q 'abc.txt: OK' out.txt || fail "a list after an unreadable one is still checked"
    expect_error 2 "--status option is meaningful only when checking" "$plughost" md5 --status abc.txt
    ;;
  hmac-md5)
    # RFC 2202 test case 2: key "Jefe".
    printf 'Jefe' >key
    printf 'what do ya want for nothing?' >data
    "$plughost" hmac-md5 --key-file key data >mac.txt || fail "hmac-md5 failed"
    grep -qx '750c783e6ab0b503eaa86e310a5db738  data' mac.txt || fail "hmac: $(cat mac.txt)"
    KEY=Jefe "$plughost" hmac-md5 --key-env KEY data | grep -q '^750c783e6ab0b503eaa86e310a5db738 ' ||
      fail "key from the environment"
    expect_error 2 "needs --key-file" "$plughost" hmac-md5 data
    "$plughost" hmac-md5 --key-file=key data | grep -q '^750c783e6ab0b503eaa86e310a5db738 ' ||
      fail "--key-file=FILE"
    # Lists of MACs are checked under the key as md5 -c checks digests.
    "$plughost" hmac-md5 --key-file key -c mac.txt | grep -qx 'data: OK' || fail "hmac-md5 -c"
    printf 'Jeff' >other
    expect_error 1 "WARNING: 1 computed checksum did NOT match" \
      "$plughost" hmac-md5 --key-file other -c mac.txt
    expect_error 1 "is not set" env -u NOPE "$plughost" hmac-md5 --key-env NOPE data
    ;;
  cipher)
    printf 'a key of mine' >key
    printf '8 bytes!' >iv
    head -c 100000 /dev/urandom >random
    for mode in ecb cbc; do
      iv=(); [ $mode = cbc ] && iv=(--iv-file iv)
      for size in 0 1 7 8 9 16 100000; do
        head -c $size random >plain
        "$plughost" encrypt --mode $mode --key-file key "${iv[@]}" plain enc || fail "$mode $size"
        expected=$(( (size / 8 + 1) * 8 ))
        [ "$(stat -c %s enc)" = $expected ] || fail "$mode $size: $(stat -c %s enc) bytes"
        "$plughost" decrypt --mode $mode --key-file key "${iv[@]}" enc back || fail "$mode $size back"
        cmp -s plain back || fail "$mode $size: round trip differs"
      done
    done
    # Published vector (key 0123456789ABCDEF, plaintext 1111111111111111): the
    # first cipher block of ECB is the vector's result, the padding block follows.
    printf '\x01\x23\x45\x67\x89\xab\xcd\xef' >vkey
    printf '\x11\x11\x11\x11\x11\x11\x11\x11' >vplain
    "$plughost" encrypt --mode ecb --key-file vkey vplain venc || fail "vector"
    [ "$(head -c 8 venc | od -An -tx1 | tr -d ' \n')" = 61f9c3802281b096 ] || fail "vector result"

    head -c 20 random >plain
    "$plughost" encrypt --mode cbc --key-file key --iv-file iv plain enc
    printf 'other key' >wrong
    expect_error 1 "padding is not valid" "$plughost" decrypt --mode cbc --key-file wrong --iv-file iv enc out
    [ ! -e out ] || fail "a failed decryption left its output"
    head -c 13 random >odd
    expect_error 1 "not a whole, non-zero number of 8-byte blocks" "$plughost" decrypt --mode ecb --key-file key odd out
    expect_error 2 "cbc needs an IV" "$plughost" encrypt --mode cbc --key-file key plain out
    expect_error 2 "ecb takes no IV" "$plughost" encrypt --mode ecb --key-file key --iv-file iv plain out
    printf 'short' >shortiv
    expect_error 1 "exactly 8 bytes" "$plughost" encrypt --mode cbc --key-file key --iv-file shortiv plain out
    expect_error 2 "--mode ecb or --mode cbc" "$plughost" encrypt --key-file key plain out
    expect_error 2 "a key is needed" "$plughost" encrypt --mode ecb plain out
    expect_error 1 "cannot read nosuch" "$plughost" encrypt --mode ecb --key-file key nosuch out
    cp plain keep
    expect_error 1 "padding is not valid" "$plughost" decrypt --mode cbc --key-file wrong --iv-file iv enc plain
    cmp -s plain keep || fail "a failed run changed an existing output file"
    ;;
  password)
    # The salted format of "openssl enc -bf-cbc -pbkdf2", both ways with openssl.
    ossl() { openssl enc -bf-cbc -pbkdf2 -provider legacy -provider default "$@"; }
    if ! printf x | ossl -pass pass:x >/dev/null 2>&1; then
      echo "SKIPPED: this openssl has no Blowfish (bf-cbc, even with its legacy provider)"
      exit 0
    fi
    salted=$(dirname "$sample")/../tests/plughost/salted
    printf 'correct horse\n' >pw
    chmod 600 pw
    # Sizes around the block and the 1 MiB piece (the 16-byte header shifts the
    # pieces of the decryption); default and given iteration counts.
    head -c 1048583 /dev/urandom >big
    for size in 0 1 8 1048576 1048583; do
      head -c $size big >plain
      for iter in "" 1000; do
        ours=(${iter:+--iter $iter}) theirs=(${iter:+-iter $iter})
        "$plughost" encrypt --pass-file pw "${ours[@]}" plain ours.enc || fail "encrypt $size $iter"
        [ "$(head -c 8 ours.enc)" = Salted__ ] || fail "no magic: $(od -c ours.enc | head -1)"
        [ "$(stat -c %s ours.enc)" = $((16 + size / 8 * 8 + 8)) ] || fail "length $size"
        ossl -d "${theirs[@]}" -pass file:pw -in ours.enc -out back1 || fail "openssl -d $size $iter"
        cmp -s plain back1 || fail "openssl read ours back wrong: $size $iter"
        ossl "${theirs[@]}" -pass file:pw -in plain -out theirs.enc || fail "openssl $size $iter"
        "$plughost" decrypt --pass-file pw "${ours[@]}" theirs.enc back2 || fail "decrypt $size $iter"
        cmp -s plain back2 || fail "ours read openssl's back wrong: $size $iter"
      done
    done
    # Two encryptions of the same input differ: the salt is random.
    "$plughost" encrypt --pass-file pw plain again.enc || fail "encrypt again"
    ! cmp -s ours.enc again.enc || fail "the same salt twice"
    # The environment variable's value is the password as it is; standard input too.
    PW="correct horse" "$plughost" decrypt --pass-env PW --iter 1000 theirs.enc back3 && cmp -s plain back3 ||
      fail "--pass-env"
    "$plughost" decrypt --pass-file - --iter 1000 theirs.enc back4 <pw && cmp -s plain back4 || fail "--pass-file -"
    # The file written by the Linux build, which the Windows test decrypts too.
    ossl -d -pass file:"$salted/password.txt" -in "$salted/plain.txt.enc" | cmp -s - "$salted/plain.txt" ||
      fail "openssl does not read the fixture"
    cp "$salted/password.txt" fixture.pw && chmod 600 fixture.pw
    "$plughost" decrypt --pass-file fixture.pw "$salted/plain.txt.enc" - | cmp -s - "$salted/plain.txt" ||
      fail "the fixture"
    # Password files as openssl's -pass file: reads them: the line without its
    # newline; a carriage return stays. CONTENT (printf) and the same as -pass pass:.
    while read -r content same; do
      printf "$content" >p2 && chmod 600 p2
      "$plughost" encrypt --pass-file p2 plain p2.enc || fail "encrypt with '$content'"
      ossl -d -pass "pass:$(printf "$same")" -in p2.enc | cmp -s - plain || fail "password file '$content'"
    done <<'CASES'
secret secret
secret\n secret
secret\r\n secret\r
CASES
    printf 'one\ntwo\n' >lines && chmod 600 lines
    expect_error 1 "holds more than one line" "$plughost" encrypt --pass-file lines plain out
    printf '\n' >nl && chmod 600 nl
    expect_error 1 "is empty" "$plughost" encrypt --pass-file nl plain out
    expect_error 1 "is empty" env PW= "$plughost" encrypt --pass-env PW plain out
    # openssl reads at most 1023 bytes of a file's line: longer is refused, not cut.
    head -c 1023 /dev/zero | tr '\0' a >p1023 && chmod 600 p1023
    "$plughost" encrypt --pass-file p1023 plain p1023.enc || fail "a 1023-byte password"
    ossl -d -pass file:p1023 -in p1023.enc | cmp -s - plain || fail "1023-byte password with openssl"
    { cat p1023; echo a; } >p1024 && chmod 600 p1024
    expect_error 1 "longer than 1023 bytes" "$plughost" encrypt --pass-file p1024 plain out
    chmod 622 pw
    expect_error 1 "can be written by others" "$plughost" encrypt --pass-file pw plain out
    chmod 600 pw
    # Wrong passwords: the padding check refuses most (a fixed salt makes the count
    # fixed); none leaves an output.
    printf 'a secret letter, padded to some blocks\n' >letter
    # (openssl writes no header with -S: it is put in front here.)
    { printf 'Salted__\000\021\042\063\104\125\146\167'
      ossl -S 0011223344556677 -iter 1 -pass file:pw -in letter; } >letter.enc
    refused=0
    for n in $(seq 1 40); do
      PW="wrong $n" "$plughost" decrypt --pass-env PW --iter 1 letter.enc out 2>err.txt &&
        rm out && continue
      grep -qF "wrong password, or damaged data: the padding is not valid" err.txt || fail "$(cat err.txt)"
      [ ! -e out ] || fail "a refused decryption left its output"
      refused=$((refused + 1))
    done
    [ $refused -ge 38 ] || fail "only $refused of 40 wrong passwords refused"
    "$plughost" decrypt --pass-file pw --iter 1 letter.enc out && cmp -s letter out ||
      fail "the right password, --iter 1"
    rm out
    # The iteration count is part of the key.
    expect_error 1 "padding is not valid" "$plughost" decrypt --pass-file pw letter.enc out
    # What is not in the salted format: no header, a short file, an empty one.
    printf 'Salted_' >short
    : >empty
    for input in letter short empty; do
      expect_error 1 "$input was not encrypted with a password: it does not begin with the \"Salted__\"" \
        "$plughost" decrypt --pass-file pw $input out
    done
    printf 'Salted__12345678' >header-only
    expect_error 1 "not a whole, non-zero number of 8-byte blocks" \
      "$plughost" decrypt --pass-file pw header-only out
    # Options that do not go together.
    printf '12345678' >key && chmod 600 key
    expect_error 2 "either a password or a key" "$plughost" encrypt --pass-file pw --key-file key plain out
    expect_error 2 "cbc only" "$plughost" encrypt --pass-file pw --mode ecb plain out
    "$plughost" encrypt --pass-file pw --mode cbc plain out && rm out || fail "--mode cbc with a password"
    expect_error 2 "--iter must be at least 1" "$plughost" encrypt --pass-file pw --iter 0 plain out
    expect_error 2 "--iter must be a whole number" "$plughost" encrypt --pass-file pw --iter x plain out
    expect_error 2 "--iter goes with --pass-file" "$plughost" encrypt --mode ecb --key-file key --iter 5 plain out
    expect_error 2 "only one of the password and the input" "$plughost" encrypt --pass-file - - out
    "$plughost" help decrypt | grep -q 'not always detected' || fail "help decrypt: wrong keys"
    ;;
  keys)
    printf 'a key of mine' >key
    printf 'hello, world' >plain
    : >empty
    expect_error 1 "is empty" "$plughost" encrypt --mode ecb --key-file empty plain out
    expect_error 1 "is empty" env EMPTY= "$plughost" encrypt --mode ecb --key-env EMPTY plain out
    expect_error 1 "is empty" "$plughost" hmac-md5 --key-file /dev/null plain
    head -c 73 /dev/zero | tr '\0' k >long
    expect_error 1 "longer than 72 bytes" "$plughost" encrypt --mode ecb --key-file long plain out
    head -c 72 long >max
    "$plughost" encrypt --mode ecb --key-file max plain out || fail "a 72-byte key is refused"
    rm -f out
    expect_error 2 "cannot both come from standard input" \
      sh -c "printf data | '$plughost' hmac-md5 --key-file -"
    # "-" is standard input and standard output.
    "$plughost" encrypt --mode ecb --key-file key - - <plain >enc.bin || fail "encrypt - -"
    [ ! -e ./- ] || fail "encrypt wrote a file named -"
    [ "$(stat -c %s enc.bin)" = 16 ] || fail "encrypt to standard output: $(stat -c %s enc.bin) bytes"
    "$plughost" decrypt --mode ecb --key-file key enc.bin - | cmp -s - plain || fail "decrypt to -"
    printf 'Jefe' | "$plughost" hmac-md5 --key-file - plain >/dev/null || fail "key from stdin"
    # Key and IV files: others may not write them (they would choose the secret);
    # a key others can read is used with a warning. MODE FILE OUTCOME.
    printf '8 bytes!' >iv
    while read -r mode file outcome; do
      chmod 600 key iv
      chmod "$mode" "$file"
      for command in "encrypt --mode cbc --key-file key --iv-file iv plain out" \
        "hmac-md5 --key-file key plain"; do
        [ "$file" = iv ] && [ "${command%% *}" = hmac-md5 ] && continue
        # shellcheck disable=SC2086
        "$plughost" $command >/dev/null 2>err.txt
        status=$?
        case $outcome in
          refused) [ $status = 1 ] && grep -qF "$file can be written by others (mode 0$mode)" err.txt ;;
          warned) [ $status = 0 ] && grep -qF "warning: the key file key can be read by others" err.txt ;;
          quiet) [ $status = 0 ] && [ ! -s err.txt ] ;;
        esac || fail "$command, $file mode $mode: expected $outcome, got $status: $(cat err.txt)"
        rm -f out
      done
    done <<'CASES'
600 key quiet
400 key quiet
640 key warned
604 key warned
620 key refused
602 key refused
666 key refused
644 iv quiet
664 iv refused
606 iv refused
CASES
    # An option's value is never shown: it may be the key itself.
    for command in "encrypt --mode ecb --key=s3cret plain out" "hmac-md5 --key=s3cret plain" \
      "apply invert $sample out.png --key=s3cret" "--key=s3cret" "help --key=s3cret"; do
      # shellcheck disable=SC2086
      "$plughost" $command >/dev/null 2>err.txt
      grep -q -- '--key' err.txt && ! grep -q s3cret err.txt ||
        fail "$command: $(cat err.txt)"
    done
    ;;
  options)
    # Usage errors exit 2, failures 1.
    expect_error 2 "brightness needs --value" "$plughost" apply brightness "$sample" out.png
    expect_error 2 "colorfilter needs at least one of --red, --green, --blue" \
      "$plughost" apply colorfilter "$sample" out.png
    expect_error 2 'unexpected operand "extra"' "$plughost" apply invert "$sample" out.png extra
    expect_error 2 'usage: plughost encrypt' "$plughost" encrypt --mode ecb --key-file "$sample" a b c
    expect_error 2 "--value is given more than once" \
      "$plughost" apply brightness "$sample" out.png --value 1 --value 2
    expect_error 2 "outside what plughost handles" \
      "$plughost" apply scale "$sample" out.png --size 40000x2
    expect_error 2 "unknown option --valeu (did you mean --value?)" \
      "$plughost" apply brightness "$sample" out.png --valeu 10
    expect_error 2 "unknown option --chek (did you mean --check?)" "$plughost" md5 --chek list
    expect_error 2 "--check takes no value" "$plughost" md5 --check=yes list
    expect_error 2 "unexpected operand" "$plughost" list shapebase extra
    expect_error 2 "unknown option --all" "$plughost" list --all
    expect_error 1 "cannot read missing" "$plughost" md5 missing
    # Options end at "--": a file named like an option is digested.
    printf 'abc' >--quiet
    "$plughost" md5 -- --quiet >sum.txt || fail "md5 -- --quiet: $(cat sum.txt)"
    grep -qx '900150983cd24fb0d6963f7d28e17f72  --quiet' sum.txt || fail "md5 --: $(cat sum.txt)"
    "$plughost" --plugins="$(dirname "$plughost")" list shapebase >/dev/null || fail "--plugins=DIR"
    [ ! -e out.png ] || fail "a refused run wrote its output"
    "$plughost" apply --help >help.txt || fail "apply --help"
    grep -q 'brightness: ' help.txt || fail "apply --help lists no effects"
    "$plughost" apply brightness --help >help.txt || fail "apply brightness --help"
    grep -q 'BrightnessValue, -255 to 255; default 0 (required)' help.txt || fail "$(cat help.txt)"
    # No default outside its own range: sepia's initial 0 is no value it takes.
    "$plughost" apply sepia --help | grep -q 'SepiaValue, 10 to 55 (required)' ||
      fail "sepia's help: $("$plughost" apply sepia --help)"
    "$plughost" apply brightness --help | grep -q -- '--threads N .*1 to 8' || fail "--threads range"
    grep -q 'black the effect' help.txt || fail "the mask's polarity is not stated"
    "$plughost" apply blend --help | grep -q 'multiply (' || fail "blend modes from the library"
    "$plughost" help encrypt | grep -q '1 to 72' || fail "help encrypt"
    "$plughost" decrypt --help | grep -q '0600' || fail "decrypt --help"
    "$plughost" help | grep -q 'apply EFFECT' || fail "help"
    "$plughost" help | grep -q '2 a usage error' || fail "help does not give the exit statuses"
    ;;
  progress)
    command -v script >/dev/null || { echo "skip: no script(1) for a terminal"; exit 0; }
    # on_terminal COLUMNS COMMAND: the command on a pseudo-terminal COLUMNS wide (0:
    # the system does not say), everything it showed in shown.txt.
    on_terminal() {
      script -qec "stty cols $1; $2" /dev/null </dev/null >shown.txt || fail "$2 failed"
    }
    # The widest line drawn, and whether the screen is blank at the end; a line
    # feed would leave a line behind.
    screen() {
      [ "$(tr -cd '\n' <shown.txt | wc -c)" = 0 ] || fail "a line was left: $(od -c shown.txt)"
      LC_ALL=C awk 'BEGIN { RS = "\r" }
        { if (length($0) > widest) widest = length($0)
          for (i = 1; i <= length($0); ++i) cell[i] = substr($0, i, 1) }
        END { blank = "blank"; for (i in cell) if (cell[i] != " ") blank = "not blank"
              print widest, blank }' shown.txt
    }
    name=a-rather-long-picture-name.png
    "$plughost" fill "$name" --size 64x256 --rect 0,0,10,10,ff0000 || fail "fill"
    # A job quicker than the delay (half a second unless set; long here, so that a
    # slow machine cannot make this job slow) shows nothing.
    on_terminal 80 "PLUGHOST_PROGRESS_DELAY=60 '$plughost' apply invert $name out.png"
    [ ! -s shown.txt ] || fail "a quick job drew: $(od -c shown.txt | head)"
    # Shown from the start: each phase names its file, the line takes the width
    # (from the system, or COLUMNS when it does not say), and it is cleared at the end.
    for columns in 30 0 80; do
      on_terminal $columns "COLUMNS=40 PLUGHOST_PROGRESS_DELAY=0 '$plughost' apply invert $name out.png"
      width=$((${columns/#0/40} - 1))
      [ "$(screen)" = "$width blank" ] || fail "$columns columns: $(screen) in $(od -c shown.txt)"
      tr '\r' '\n' <shown.txt >lines.txt
      for phase in "reading [.a-z-]*name.png " "invert [.a-z-]*name.png " "writing out.png "; do
        grep -q "^$phase.*100%" lines.txt || fail "$columns columns: no '$phase' in $(sort -u lines.txt)"
      done
    done
    grep -q "^reading $name \[#* *\]  42%$" lines.txt || fail "no bar: $(grep 42 lines.txt)"
    # -q, --quiet, and standard error that is not a terminal: nothing.
    for quiet in "-q" "--quiet"; do
      on_terminal 80 "PLUGHOST_PROGRESS_DELAY=0 '$plughost' apply invert $quiet $name out.png"
      [ ! -s shown.txt ] || fail "$quiet drew: $(od -c shown.txt | head)"
    done
    PLUGHOST_PROGRESS_DELAY=0 "$plughost" apply invert "$name" out.png 2>err.txt || fail "apply"
    [ ! -s err.txt ] || fail "progress without a terminal: $(od -c err.txt | head)"
    ;;
  outputs)
    umask 022
    printf 'someone else' >victim
    ln -s victim link.png
    expect_error 1 "exists and is not a regular file (a symbolic link)" \
      "$plughost" apply invert "$sample" link.png
    mkfifo fifo.png
    expect_error 1 "is not a regular file (a FIFO)" "$plughost" apply invert "$sample" fifo.png
    [ -p fifo.png ] && [ -L link.png ] || fail "a refused output was replaced"
    # A symbolic link planted where the old fixed temporary name was.
    ln -s victim out.png.plughost-partial
    "$plughost" apply invert "$sample" out.png || fail "apply beside a planted link"
    [ "$(cat victim)" = "someone else" ] || fail "a planted link was followed"
    rm out.png.plughost-partial
    [ "$(stat -c %a out.png)" = 644 ] || fail "new output mode $(stat -c %a out.png)"
    chmod 600 out.png
    "$plughost" apply invert "$sample" out.png || fail "apply over an existing file"
    [ "$(stat -c %a out.png)" = 600 ] || fail "an existing output's mode became $(stat -c %a out.png)"
    printf 'key' >key
    printf 'plain text' >plain
    "$plughost" encrypt --mode ecb --key-file key plain enc || fail "encrypt"
    [ "$(stat -c %a enc)" = 644 ] || fail "encrypted output mode $(stat -c %a enc)"
    "$plughost" decrypt --mode ecb --key-file key enc back || fail "decrypt"
    [ "$(stat -c %a back)" = 600 ] || fail "decrypted output mode $(stat -c %a back)"
    # A multi-file output is all or nothing.
    mkdir ch-blue.png
    expect_error 1 "ch-blue.png exists and is not a regular file" \
      "$plughost" apply extract "$sample" ch.png
    [ ! -e ch-red.png ] && [ ! -e ch-green.png ] || fail "extract left a partial set"
    ;;
  signals)
    # A signal that ends the process while it writes: the temporary file goes and
    # the earlier output stays. Job control, so that the background runs do not
    # start with SIGINT and SIGQUIT ignored; no core files.
    set -m
    ulimit -c 0
    printf 'key' >key
    chmod 600 key
    mkfifo slow
    # start: a run reading the FIFO (held open on descriptor 3), once its
    # temporary output exists.
    start() {
      "$plughost" encrypt --mode ecb --key-file key slow big.enc 2>err.txt &
      pid=$!
      exec 3>slow
      head -c 100000 /dev/zero >&3
      for _ in $(seq 100); do
        ls -A | grep -q 'big.enc.plughost-' && return
        sleep 0.05
      done
      fail "no temporary file while writing"
    }
    for signal in HUP INT QUIT TERM PIPE USR1 USR2 ALRM XCPU XFSZ VTALRM PROF ABRT RTMIN RTMAX; do
      printf 'earlier version' >big.enc
      start
      kill -s $signal $pid
      wait $pid
      status=$?
      exec 3>&-
      [ $status -gt 128 ] && [ "$(kill -l $status)" = "$signal" ] ||
        fail "SIG$signal: exit status $status, not the signal ($(cat err.txt))"
      [ "$(cat big.enc)" = 'earlier version' ] || fail "SIG$signal: the earlier output changed"
      no_temporary_files "a run ended by SIG$signal"
    done
    # A signal ignored from the start (nohup) stays ignored: the run completes.
    rm big.enc
    (trap '' HUP; exec "$plughost" encrypt --mode ecb --key-file key slow big.enc) &
    pid=$!
    exec 3>slow
    head -c 100000 /dev/zero >&3
    sleep 0.3
    kill -HUP $pid
    head -c 100 /dev/zero >&3
    exec 3>&-
    wait $pid || fail "a run with SIGHUP ignored did not complete"
    [ "$(stat -c %s big.enc)" = 100104 ] || fail "its output is $(stat -c %s big.enc) bytes"
    no_temporary_files "a run with SIGHUP ignored"
    ;;
  stdout)
    # A failed write on standard output is an error, whatever the command.
    printf 'abc' >h.txt
    printf 'Jefe' >key
    chmod 600 key
    for command in "md5 h.txt" "hmac-md5 --key-file key h.txt" "list" "list shapebase" \
      "help" "help md5" "apply --help" "apply invert --help" "md5 --help" \
      "encrypt --mode ecb --key-file key h.txt -"; do
      # shellcheck disable=SC2086
      "$plughost" $command >/dev/full 2>err.txt
      status=$?
      [ $status = 1 ] && grep -q '^plughost: cannot write to standard output' err.txt ||
        fail "$command on a full disk: exit status $status, $(cat err.txt)"
    done
    "$plughost" md5 h.txt >/dev/null || fail "md5 to /dev/null"
    ;;
  pipes)
    # "-" as a picture's input (format from the content) and as its output (with
    # --format): the same bytes as through named files, and the same guards.
    "$plughost" fill logo.png --size 7x5 --background 20406080 --rect 1,1,3,2,ff8000 ||
      fail "fill"
    "$plughost" fill - --format png --size 7x5 --background 20406080 --rect 1,1,3,2,ff8000 \
      >piped.png || fail "fill to standard output"
    cmp -s logo.png piped.png || fail "fill to standard output differs from the file"
    for format in png jpeg bmp; do
      ext=$format; [ $format = jpeg ] && ext=jpg
      "$plughost" apply invert logo.png "named.$ext" || fail "invert to named.$ext"
      "$plughost" apply invert - - --format $format <logo.png >redirected || fail "$format redirected"
      cmp -s "named.$ext" redirected || fail "$format: standard output differs from the file"
      cat logo.png | "$plughost" apply invert - - --format "${format^^}" | cat >piped ||
        fail "$format through pipes"
      cmp -s "named.$ext" piped || fail "$format: a pipe's result differs from the file's"
      # Back in through a pipe: the format comes from the content.
      cat "named.$ext" | "$plughost" apply invert - back.bmp || fail "$format read from a pipe"
      "$plughost" apply invert "named.$ext" back-named.bmp || fail "$format read from the file"
      cmp -s back.bmp back-named.bmp || fail "$format: reading a pipe differs from the file"
    done
    "$plughost" apply blend "$sample" - --format png --fill - <logo.png >blend.png ||
      fail "a fill from standard input"
    "$plughost" apply blend "$sample" blend-named.png --fill logo.png || fail "blend"
    cmp -s blend.png blend-named.png || fail "a fill from standard input differs from the file"
    # The guards a named file gets: a redirected file is sized, a pipe delivers
    # rows before any picture is made; neither allocates the 1 GiB declared. A
    # sanitizer's runtime reserves terabytes of address space, so under one the
    # limit is left out (the format tests bound these files' memory there).
    limit="ulimit -v 600000;"
    if grep -qaE '__(asan|tsan)_init' "$plughost"; then limit=""; fi
    expect_error 1 "too short for the picture its header declares" \
      sh -c "$limit exec \"\$0\" apply invert - - --format png <\"\$1\"" "$plughost" \
      "$hostile/cut-32767x8192.png"
    [ ! -s out.txt ] || fail "a refused input wrote to standard output"
    expect_error 1 "the PNG data ends early" \
      sh -c "$limit cat \"\$1\" | \"\$0\" apply invert - - --format png" "$plughost" \
      "$hostile/cut-32767x8192.png"
    [ ! -s out.txt ] || fail "a refused pipe wrote to standard output"
    expect_error 1 "not a PNG, JPEG or BMP file" sh -c "echo hello | \"\$0\" apply invert - x.png" \
      "$plughost"
    expect_error 2 "needs --format png, jpeg or bmp" "$plughost" apply invert logo.png -
    expect_error 2 "--format must be png, jpeg or bmp" "$plughost" apply invert logo.png - --format gif
    expect_error 2 "disagrees with the file's extension" \
      "$plughost" apply invert logo.png x.png --format bmp
    expect_error 2 "can be only one of the pictures read" \
      "$plughost" apply blend - x.png --fill - </dev/null
    expect_error 2 "cannot be standard output" "$plughost" apply extract logo.png - --format png
    [ ! -e x.png ] || fail "a refused command wrote x.png"
    ;;
  metadata)
    # What a file says about how to show it survives, across formats where the
    # target holds it; --strip drops it; grey stays grey.
    meta=(python3 "$tests/metadata.py")
    "${meta[@]}" make-png grey.png grey
    "${meta[@]}" make-png colour.png rgb
    chunks='cHRM 0000000100000002000000030000000400000005000000060000000700000008
exif same
gAMA 0000b18f
icc same'
    check() { # FILE EXPECTED: the metadata and format lines of FILE
      "${meta[@]}" show "$1" >got.txt
      [ "$(cat got.txt)" = "$2" ] || fail "$1: expected
$2
got
$(cat got.txt)"
    }
    "$plughost" apply invert grey.png grey-out.png || fail "invert grey.png"
    check grey-out.png "$(printf '%s\npng colour-type 0\nsRGB 00' "$chunks")"
    "$plughost" apply brightness colour.png colour-out.png --value 5 || fail "brightness"
    check colour-out.png "$(printf '%s\npng colour-type 2\nsRGB 00' "$chunks")"
    # Grey in, colour out: written in colour.
    "$plughost" apply sepia grey.png sepia.png --value 20 || fail "sepia"
    check sepia.png "$(printf '%s\npng colour-type 2\nsRGB 00' "$chunks")"
    # PNG to JPEG: EXIF in APP1, the profile in APP2, grey as a greyscale JPEG;
    # and back, through a pipe, to a grey PNG.
    "$plughost" apply invert grey.png grey.jpg || fail "grey.png to JPEG"
    check grey.jpg "$(printf 'exif same\nicc same\njpeg components 1')"
    "$plughost" apply invert - - --format png <grey.jpg >back.png || fail "grey JPEG to PNG"
    check back.png "$(printf 'exif same\nicc same\npng colour-type 0')"
    # A camera's JPEG: EXIF (orientation 6, the pixels not turned) and a profile in
    # two APP2 segments, kept through a scale, into JPEG and PNG.
    "$plughost" fill base.jpg --size 8x6 --background 336699 || fail "fill base.jpg"
    "${meta[@]}" add-jpeg base.jpg camera.jpg
    "$plughost" apply scale camera.jpg small.jpg --size 4x3 || fail "scale camera.jpg"
    check small.jpg "$(printf 'exif same\nicc same\njpeg components 3')"
    "$plughost" apply invert camera.jpg camera.png || fail "camera.jpg to PNG"
    check camera.png "$(printf 'exif same\nicc same\npng colour-type 2')"
    # --strip, and parts over their bound (EXIF 65527 bytes, a profile 1 MiB) are left out.
    for output in stripped.png stripped.jpg; do
      "$plughost" apply invert camera.jpg $output --strip || fail "--strip to $output"
      "${meta[@]}" show $output | grep -qE '^(exif|icc)' && fail "$output kept metadata"
    done
    "${meta[@]}" make-png big.png big
    "$plughost" apply invert big.png big-out.png || fail "big.png"
    check big-out.png "$(printf 'cHRM 0000000100000002000000030000000400000005000000060000000700000008\ngAMA 0000b18f\npng colour-type 2\nsRGB 00')"
    ;;
  registration)
    # FIXTURE: a plug-in whose records the host refuses in part.
    bin=$(dirname "$plughost")
    printf 'abc' >abc.txt
    # lumascale without lumatone: its class extends one that is not there, so
    # every command stops with the host's reason and the library to load first.
    mkdir scale-only
    cp "$bin/lumascale.so" "$bin/shapebase.so" scale-only/
    for command in "list" "list shapebase" "md5 abc.txt" "apply scale $sample small.png --size 8x8" \
      "help"; do
      expect_error 1 'lumascale: class "ScaleEffect": superclass "MPImageFilter" is not registered' \
        "$plughost" --plugins scale-only $command
      grep -qF "load lumatone first: put lumatone.so in scale-only" err.txt ||
        fail "$command: no remedy in: $(cat err.txt)"
    done
    [ ! -e small.png ] || fail "a command ran with a library half registered"
    # With lumatone in the folder, plughost loads it first.
    cp "$bin/lumatone.so" scale-only/
    "$plughost" --plugins scale-only list lumascale >scale.txt || fail "list with lumatone"
    grep -qF 'class ScaleEffect inherits MPImageFilter' scale.txt || fail "lumascale: $(cat scale.txt)"
    # A record the host refuses.
    mkdir bad
    cp "$fixture" bad/digestcore.so
    expect_error 1 'digestcore: class "OldVersion": version is 12, expected 13' \
      "$plughost" --plugins bad md5 abc.txt
    grep -qF "rebuild it, or remove digestcore.so from bad" err.txt || fail "no remedy: $(cat err.txt)"
    ;;
  *) fail "unknown case $case" ;;
esac
echo "ok: $case"
