# plughost on Windows (under the emulator), with a password: decrypts the file
# that the Linux build wrote, reads back what it encrypts itself, and refuses a
# file without the salted header.
# cmake -DPLUGHOST=... -DEMULATOR=... -DSALTED=<the salted/ fixtures> -DWORK=... -P this
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/run_plughost.cmake)
function(expect_same a b what)
  file(SHA256 ${a} got)
  file(SHA256 ${b} want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what}: the decrypted file differs from the original")
  endif()
endfunction()
set(pass --pass-file ${SALTED}/password.txt)
plughost(decrypt ${pass} ${SALTED}/plain.txt.enc from_linux.txt)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "decrypting the Linux build's file failed: ${status} ${err}")
endif()
expect_same(${WORK}/from_linux.txt ${SALTED}/plain.txt "the Linux build's file")
plughost(encrypt ${pass} --iter 1234 ${SALTED}/plain.txt ours.enc)
plughost(decrypt ${pass} --iter 1234 ours.enc back.txt)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the round trip failed: ${status} ${err}")
endif()
expect_same(${WORK}/back.txt ${SALTED}/plain.txt "the round trip")
# Read as hexadecimal: the salt's bytes after the header are binary, and a text
# read can take part of a multi-byte character beyond the limit.
file(READ ${WORK}/ours.enc magic LIMIT 8 HEX)
if(NOT magic STREQUAL "53616c7465645f5f")  # "Salted__"
  message(FATAL_ERROR "no salted header: ${magic}")
endif()
plughost(decrypt ${pass} ${SALTED}/plain.txt out.txt)
if(status EQUAL 0 OR NOT err MATCHES "does not begin with the \"Salted__\" header")
  message(FATAL_ERROR "a file without the header was not refused: ${status} ${err}")
endif()
