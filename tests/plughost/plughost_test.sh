#!/usr/bin/env bash
# End-to-end checks of the plughost command: plughost_test.sh PLUGHOST CASE
set -uo pipefail
plughost=$1 case=$2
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
  ! ls ./*.plughost-partial >/dev/null 2>&1 || fail "$* left a partial file"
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
    "$plughost" md5 abc.txt empty zeros 'odd\name' >sums.txt || fail "md5 failed"
    grep -qx '900150983cd24fb0d6963f7d28e17f72  abc.txt' sums.txt || fail "md5 of abc: $(cat sums.txt)"
    md5sum -c --quiet sums.txt || fail "md5sum -c rejects our output"
    [ "$(printf 'abc' | "$plughost" md5)" = "900150983cd24fb0d6963f7d28e17f72  -" ] ||
      fail "md5 of standard input"
    expect_error 1 "cannot read missing" "$plughost" md5 abc.txt missing
    grep -q 'abc.txt' out.txt || fail "files after a failure are still digested"
    ;;
  hmac-md5)
    # RFC 2202 test case 2: key "Jefe".
    printf 'Jefe' >key
    printf 'what do ya want for nothing?' >data
    "$plughost" hmac-md5 --key-file key data >mac.txt || fail "hmac-md5 failed"
    grep -qx '750c783e6ab0b503eaa86e310a5db738  data' mac.txt || fail "hmac: $(cat mac.txt)"
    KEY=Jefe "$plughost" hmac-md5 --key-env KEY data | grep -q '^750c783e6ab0b503eaa86e310a5db738 ' ||
      fail "key from the environment"
    expect_error 1 "needs --key-file" "$plughost" hmac-md5 data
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
    expect_error 1 "cbc needs an IV" "$plughost" encrypt --mode cbc --key-file key plain out
    expect_error 1 "ecb takes no IV" "$plughost" encrypt --mode ecb --key-file key --iv-file iv plain out
    printf 'short' >shortiv
    expect_error 1 "exactly 8 bytes" "$plughost" encrypt --mode cbc --key-file key --iv-file shortiv plain out
    expect_error 1 "--mode ecb or --mode cbc" "$plughost" encrypt --key-file key plain out
    expect_error 1 "a key is needed" "$plughost" encrypt --mode ecb plain out
    expect_error 1 "cannot read nosuch" "$plughost" encrypt --mode ecb --key-file key nosuch out
    cp plain keep
    expect_error 1 "padding is not valid" "$plughost" decrypt --mode cbc --key-file wrong --iv-file iv enc plain
    cmp -s plain keep || fail "a failed run changed an existing output file"
    ;;
  *) fail "unknown case $case" ;;
esac
echo "ok: $case"
