# The Debian package of the project: its name, version, file name and where it
# installs (the programs live together in one program folder, as they expect
# their pages and the image library beside them; /usr/bin holds links to the
# programs a user starts). Known before the folders are added, as the
# installer helpers carry these names; package/ holds the install rules.
set(CORVANE_PACKAGE_NAME "corvane")
set(CORVANE_PACKAGE_VERSION "${PROJECT_VERSION}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CORVANE_PACKAGE_ARCH
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT CORVANE_PACKAGE_ARCH)
  set(CORVANE_PACKAGE_ARCH "amd64")
endif()
set(CORVANE_PACKAGE_FILE_NAME "${CORVANE_PACKAGE_NAME}_${CORVANE_PACKAGE_VERSION}_${CORVANE_PACKAGE_ARCH}.deb")
set(CORVANE_PACKAGE_PREFIX "/usr")
# Below the prefix:
set(CORVANE_PROGRAM_DESTINATION "libexec/corvane")
set(CORVANE_DATA_DESTINATION "share/corvane")
set(CORVANE_INSTALLED_PROGRAM_DIR "${CORVANE_PACKAGE_PREFIX}/${CORVANE_PROGRAM_DESTINATION}")
set(CORVANE_INSTALLED_DATA_DIR "${CORVANE_PACKAGE_PREFIX}/${CORVANE_DATA_DESTINATION}")
