/*
 * Fills the global table of ALSA functions from the shared library. loadAlsa must return true
 * before anything calls through the table; it leaves the table either complete or wholly null.
 */
#include "platform/linux/alsa_library.h"

#include <dlfcn.h>

#include "platform/audio_device.h"

AlsaLibrary alsa;

namespace {

// The library's own messages would break the console's exact output.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

template <typename Function>
bool resolve(Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(alsa.handle, name));
  return function != nullptr;
}

}  // namespace

bool loadAlsa() {
  // A non-null handle marks a finished load, so later calls cost nothing.
  if (alsa.handle != nullptr) return true;
  void* handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    setCardAudioFailure("libasound.so.2 is not installed (Debian package libasound2)");
    return false;
  }
  // Set before the lookups, because resolve reads the handle from the table.
  alsa.handle = handle;
  const bool complete = resolve(alsa.open, "snd_pcm_open") && resolve(alsa.setParams, "snd_pcm_set_params") &&
                        resolve(alsa.getParams, "snd_pcm_get_params") && resolve(alsa.writei, "snd_pcm_writei") &&
                        resolve(alsa.availUpdate, "snd_pcm_avail_update") && resolve(alsa.delay, "snd_pcm_delay") &&
                        resolve(alsa.recover, "snd_pcm_recover") && resolve(alsa.drop, "snd_pcm_drop") &&
                        resolve(alsa.close, "snd_pcm_close") &&
                        resolve(alsa.setErrorHandler, "snd_lib_error_set_handler");
  if (!complete) {
    setCardAudioFailure("libasound.so.2 lacks functions of the ALSA PCM interface");
    dlclose(handle);
    // Clears pointers into the closed library, and the handle too, so that a later call tries the
    // load afresh.
    alsa = AlsaLibrary{};
    return false;
  }
  alsa.setErrorHandler(ignoreAlsaMessage);
  return true;
}

