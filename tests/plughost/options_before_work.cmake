# plughost's options on every platform (on Windows under the emulator): every
# option and operand is checked before any input is read, usage errors exit 2
# and failures 1, "--option=VALUE" and "--" are taken.
# cmake -DPLUGHOST=... [-DEMULATOR=...] -DWORK=... -P this
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/folder.bmp)
include(${CMAKE_CURRENT_LIST_DIR}/run_plughost.cmake)
# expect(STATUS TEXT ARGS...): plughost ARGS exits with STATUS, saying TEXT.
function(expect want text)
  plughost(${ARGN})
  string(FIND "${err}" "${text}" at)
  if(NOT status EQUAL want OR at EQUAL -1)
    message(FATAL_ERROR "plughost ${ARGN}: status ${status}, not ${want}; said: ${err}")
  endif()
endfunction()

expect(0 "" fill a.bmp --size=8x6 --background 102030)
# Not a picture: what is wrong with the command line shows before it is decoded.
file(WRITE ${WORK}/text.bmp "not a picture")
expect(2 "unknown option --valeu (did you mean --value?)"
       apply brightness --valeu text.bmp out.bmp)
expect(2 "--value 300: brightness takes -255 to 255" apply brightness text.bmp out.bmp --value 300)
expect(2 "--threads 9: the effects take -1 to 8"
       apply brightness text.bmp out.bmp --value 3 --threads 9)
expect(2 "--size: the width must be from 1 to 32767, not 0" apply scale text.bmp out.bmp --size 0x5)
expect(2 "not \"navy\"" fill out.bmp --size 8x6 --background navy)
expect(1 "cannot write" apply invert text.bmp nosuch/out.bmp)
expect(1 "folder.bmp is a directory" apply invert folder.bmp out.bmp)
expect(1 "not a PNG, JPEG or BMP file" apply invert text.bmp out.bmp)
if(EXISTS ${WORK}/out.bmp)
  message(FATAL_ERROR "a refused command left its output")
endif()
expect(0 "" apply brightness --value=-16 -- a.bmp out.bmp)
file(READ ${WORK}/out.bmp pixel OFFSET 54 LIMIT 3 HEX)
if(NOT pixel STREQUAL "201000")
  message(FATAL_ERROR "--value=-16 gave the pixel ${pixel}, not 201000")
endif()
