# The reference for host developers, docs/reference/<library>.md, written by
# "plughost doc" from what each library registers and the prose of its notes
# file <library>/reference.txt.
#   cmake -DPLUGHOST=path -DSOURCE=root -DWORK=dir [-DCHECK=ON] -P reference.cmake
# Without CHECK the files in SOURCE/docs/reference are replaced; with CHECK they
# are compared with new ones, and any difference fails (the drift test).
set(libraries lumatone lumascale lumamix pixelgrid ciphercore digestcore shapebase)
file(MAKE_DIRECTORY ${WORK})
set(failed "")
foreach(library IN LISTS libraries)
  set(new ${WORK}/${library}.md)
  set(committed ${SOURCE}/docs/reference/${library}.md)
  # The plug-ins beside plughost, and the notes by their path in the sources.
  execute_process(COMMAND ${PLUGHOST} doc ${library} ${library}/reference.txt
                  WORKING_DIRECTORY ${SOURCE} OUTPUT_FILE ${new} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND failed "${library}: plughost doc failed (its messages are above)")
    continue()
  endif()
  if(NOT CHECK)
    file(COPY_FILE ${new} ${committed} ONLY_IF_DIFFERENT)
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${committed} ${new}
                  RESULT_VARIABLE differs)
  if(differs)
    execute_process(COMMAND diff -u ${committed} ${new})
    list(APPEND failed "docs/reference/${library}.md differs from what ${library} registers "
                       "and ${library}/reference.txt give")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "The reference does not match the libraries:\n  ${text}\n"
                      "Complete the notes files, then rebuild the docs: "
                      "cmake --build --preset linux --target reference")
endif()
