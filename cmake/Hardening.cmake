# Debian's hardening flags for the optimised builds (the package is made from
# the release build): what `dpkg-buildflags` gives with every hardening
# feature on (fortified functions, stack protector and clash protection,
# control-flow protection, format checks, read-only relocations bound at
# start), without its own choice of optimisation and debug information,
# which stays the build type's. Builds with sanitizers keep their own flags:
# fortified functions hide faults from them.
if(CORVANE_SANITIZE OR CORVANE_TSAN)
  return()
endif()

set(corvane_hardening_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
set(corvane_hardening_link -Wl,-z,relro -Wl,-z,now)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  set(corvane_hardening_compile)
  set(corvane_hardening_link)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${DPKG_BUILDFLAGS} --get ${kind} OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag ${flags})
      if(flag MATCHES "^-Wl,")
        list(APPEND corvane_hardening_link ${flag})
      elseif(flag MATCHES "^(-D_FORTIFY_SOURCE|-fstack-|-fcf-protection|-Wformat|-Werror=format)")
        list(APPEND corvane_hardening_compile ${flag})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES corvane_hardening_compile)
  list(REMOVE_DUPLICATES corvane_hardening_link)
endif()

# _FORTIFY_SOURCE works only with optimisation: the Debug build goes without.
set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
foreach(flag ${corvane_hardening_compile})
  add_compile_options("$<${optimised}:${flag}>")
endforeach()
foreach(flag ${corvane_hardening_link})
  add_link_options("$<${optimised}:${flag}>")
endforeach()
message(STATUS "Hardening of the optimised builds: ${corvane_hardening_compile} ${corvane_hardening_link}")
