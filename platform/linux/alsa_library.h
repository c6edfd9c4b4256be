#pragma once
// The few parts of the ALSA PCM interface used here, as its API manual gives them, loaded from the
// system's libasound at run time so that building needs nothing of it.

struct snd_pcm_t;
using snd_pcm_uframes_t = unsigned long;
using snd_pcm_sframes_t = long;
constexpr int pcmStreamPlayback = 0;          // SND_PCM_STREAM_PLAYBACK
constexpr int pcmFormatS16LittleEndian = 2;  // SND_PCM_FORMAT_S16_LE
constexpr int pcmAccessRwInterleaved = 3;    // SND_PCM_ACCESS_RW_INTERLEAVED
constexpr int pcmNonBlocking = 1;            // SND_PCM_NONBLOCK

using PcmOpen = int (*)(snd_pcm_t** pcm, const char* name, int stream, int mode);
using PcmSetParams = int (*)(snd_pcm_t* pcm, int format, int access, unsigned channels, unsigned rate,
                             int softResample, unsigned latencyMicroseconds);
using PcmGetParams = int (*)(snd_pcm_t* pcm, snd_pcm_uframes_t* bufferSize, snd_pcm_uframes_t* periodSize);
using PcmWritei = snd_pcm_sframes_t (*)(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames);
using PcmAvailUpdate = snd_pcm_sframes_t (*)(snd_pcm_t* pcm);
using PcmDelay = int (*)(snd_pcm_t* pcm, snd_pcm_sframes_t* delay);
using PcmRecover = int (*)(snd_pcm_t* pcm, int error, int silent);
using PcmDrop = int (*)(snd_pcm_t* pcm);
using PcmClose = int (*)(snd_pcm_t* pcm);
using ErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
using SetErrorHandler = int (*)(ErrorHandler handler);

struct AlsaLibrary {
  void* handle;
  PcmOpen open;
  PcmSetParams setParams;
  PcmGetParams getParams;
  PcmWritei writei;
  PcmAvailUpdate availUpdate;
  PcmDelay delay;
  PcmRecover recover;
  PcmDrop drop;
  PcmClose close;
  SetErrorHandler setErrorHandler;
};

// The functions of the loaded library; null until loadAlsa succeeded.
extern AlsaLibrary alsa;

// Loads libasound.so.2 once and resolves every function above; false, with the card's failure set,
// when the library or any function is missing.
bool loadAlsa();
