# ThreadSanitizer build (`make test-tsan`, part of `make test`): everything with -fsanitize=thread in a
# build directory of its own, where only the tests with more than one thread run (the sound output,
# the devices, the transport and the player).
option(HARBOR_TSAN "Build with ThreadSanitizer" OFF)
if(HARBOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
