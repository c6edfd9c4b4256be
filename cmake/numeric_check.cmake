# The numeric helpers against their plain formulas over every input: minutes of work, so a program to
# run by hand (cmake --build ... --target harbor_numeric_check), outside the default build and suite.
add_executable(harbor_numeric_check EXCLUDE_FROM_ALL bench/exhaustive/numeric_check.cc)
target_link_libraries(harbor_numeric_check PRIVATE harbor_dsp Threads::Threads)
