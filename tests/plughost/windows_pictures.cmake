# plughost on Windows (under the emulator): transparency through BMP files and
# pictures through standard input and output.
# cmake -DPLUGHOST=... -DEMULATOR=... -DWORK=... -P this
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/run_plughost.cmake)
function(same_file a b why)
  file(SHA256 ${WORK}/${a} first)
  file(SHA256 ${WORK}/${b} second)
  if(NOT first STREQUAL second)
    message(FATAL_ERROR "${why}: ${a} and ${b} differ")
  endif()
endfunction()

# A logo whose middle column is opaque red and the rest transparent, on a photo of
# 4080c0, at 50%: the transparent pixels leave the photo as it was (darkened one
# step by the masked mix), the red column mixes half and half.
plughost_must(fill logo.bmp --size 3x3 --background 00000000 --rect 1,0,1,3,ff0000)
plughost_must(fill photo.bmp --size 5x4 --background 4080c0)
plughost_must(apply blend photo.bmp blend.bmp --fill logo.bmp --opacity 50% --at 1,1)
# Row 1 from the top is the third stored row (bottom-up, 16 bytes a row after a
# 54-byte header): blue, green, red of five pixels.
file(READ ${WORK}/blend.bmp row HEX OFFSET 86 LIMIT 15)
if(NOT row STREQUAL "c08040bf7f3f5f3f9ebf7f3fc08040")
  message(FATAL_ERROR "the logo's transparent corners did not show the photo: ${row}")
endif()
# A blend onto a picture with alpha keeps its alpha: at opacity 0 it is unchanged.
plughost_must(apply blend logo.bmp kept.bmp --fill photo.bmp --opacity 0)
same_file(logo.bmp kept.bmp "the blend lost the picture's transparency")

# Standard output with --format, standard input redirected and piped: the same
# bytes as through named files.
execute_process(COMMAND ${EMULATOR} ${PLUGHOST} fill - --format bmp --size 3x3 --background
                        00000000 --rect 1,0,1,3,ff0000
                WORKING_DIRECTORY ${WORK} OUTPUT_FILE ${WORK}/logo-out.bmp RESULT_VARIABLE status)
same_file(logo.bmp logo-out.bmp "fill to standard output (${status})")
plughost_must(apply invert logo.bmp inverted.bmp)
execute_process(COMMAND ${EMULATOR} ${PLUGHOST} apply invert - - --format BMP
                INPUT_FILE ${WORK}/logo.bmp OUTPUT_FILE ${WORK}/redirected.bmp
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status ERROR_VARIABLE err)
same_file(inverted.bmp redirected.bmp "a redirected picture through standard output (${err})")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${WORK}/logo.bmp
                COMMAND ${EMULATOR} ${PLUGHOST} apply invert - - --format bmp
                OUTPUT_FILE ${WORK}/piped.bmp WORKING_DIRECTORY ${WORK} ERROR_VARIABLE err)
same_file(inverted.bmp piped.bmp "a piped picture through standard output (${err})")
plughost(apply invert logo.bmp -)
if(status EQUAL 0 OR NOT err MATCHES "needs --format png, jpeg or bmp" OR NOT out STREQUAL "")
  message(FATAL_ERROR "standard output without --format was not refused: ${status} ${err}")
endif()
