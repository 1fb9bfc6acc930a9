# plughost's sizes and places on every platform (on Windows under the emulator):
# one side or a percentage keeps the aspect ratio, a blend's fill goes where
# --gravity and --at put it, and a size out of range is refused with its range.
# cmake -DPLUGHOST=... [-DEMULATOR=...] -DWORK=... -P this
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/run_plughost.cmake)

# The little-endian number of `bytes` bytes at offset in the file.
function(number file offset bytes out)
  file(READ ${WORK}/${file} hex OFFSET ${offset} LIMIT ${bytes} HEX)
  set(value "")
  math(EXPR last "${bytes} - 1")
  foreach(i RANGE ${last})
    math(EXPR at "${i} * 2")
    string(SUBSTRING ${hex} ${at} 2 byte)
    set(value "${byte}${value}")
  endforeach()
  math(EXPR value "0x${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()
# A BMP's width x height.
function(size_of file out)
  number(${file} 18 4 width)
  number(${file} 22 4 height)
  set(${out} "${width}x${height}" PARENT_SCOPE)
endfunction()
# The pixel at x,y (from the top left) of a bottom-up 24- or 32-bit BMP, as rrggbb.
function(pixel file x y out)
  number(${file} 10 4 start)
  number(${file} 18 4 width)
  number(${file} 22 4 height)
  number(${file} 28 2 bits)
  math(EXPR at "${start} + (${width} * ${bits} + 31) / 32 * 4 * (${height} - 1 - ${y}) + ${x} * ${bits} / 8")
  file(READ ${WORK}/${file} bgr OFFSET ${at} LIMIT 3 HEX)
  string(SUBSTRING ${bgr} 0 2 b)
  string(SUBSTRING ${bgr} 2 2 g)
  string(SUBSTRING ${bgr} 4 2 r)
  set(${out} "${r}${g}${b}" PARENT_SCOPE)
endfunction()

plughost_must(fill a.bmp --size 16x12 --background 102030)
plughost_must(fill logo.bmp --size 3x2 --background ff8000)
foreach(case "--width;4;4x3" "--size;x3;4x3" "--size;25%x50%;4x6")
  list(GET case 0 option)
  list(GET case 1 value)
  list(GET case 2 expected)
  plughost_must(apply scale a.bmp s.bmp ${option} ${value})
  size_of(s.bmp got)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "scale ${option} ${value} gave ${got}, not ${expected}")
  endif()
endforeach()

# The 3x2 fill 1,1 in from the south-east corner covers 12..14 x 9..10; at the
# centre it covers 7..9 x 5..6.
plughost_must(apply blend a.bmp corner.bmp --fill logo.bmp --gravity south-east --at 1,1)
plughost_must(apply blend a.bmp centre.bmp --fill logo.bmp --gravity center --opacity 100%)
foreach(case "corner.bmp;12;9;ff8000" "corner.bmp;14;10;ff8000" "corner.bmp;11;9;102030"
             "corner.bmp;15;10;102030" "corner.bmp;12;8;102030" "corner.bmp;12;11;102030"
             "centre.bmp;7;5;ff8000" "centre.bmp;9;6;ff8000" "centre.bmp;6;5;102030"
             "centre.bmp;10;6;102030" "centre.bmp;7;4;102030" "centre.bmp;7;7;102030")
  list(GET case 0 file)
  list(GET case 1 x)
  list(GET case 2 y)
  list(GET case 3 expected)
  pixel(${file} ${x} ${y} got)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${file} at ${x},${y} is ${got}, not ${expected}")
  endif()
endforeach()

plughost(apply scale a.bmp zero.bmp --size 0x5)
if(status EQUAL 0 OR NOT err MATCHES "the width must be from 1 to 32767")
  message(FATAL_ERROR "--size 0x5 was not refused with its range: ${status} ${err}")
endif()
if(EXISTS ${WORK}/zero.bmp)
  message(FATAL_ERROR "a refused size left its output")
endif()
