# Writes the build facts --version prints (run at every build, so that the commit is
# the one built; the header is rewritten only when a fact changed).
# Inputs: SOURCE_DIR, TEMPLATE, OUTPUT, PROJECT_VERSION, CQ_LIBRARIES, GIT_EXECUTABLE.
set(CQ_COMMIT "")
if(GIT_EXECUTABLE AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE CQ_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
