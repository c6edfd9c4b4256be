# The parts of the build that need a library beyond the compiler: each is built where the library is
# found and otherwise skipped with one line saying what is missing and which Debian package brings it.
function(harbor_skipped what library package)
  message(NOTICE "${what} skipped: ${library} not found (Debian package ${package})")
endfunction()
