// Test support: an ALSA output device that discards what it is given, as
// fast as it is given (unpaced), loaded by the ALSA library from a private
// configuration (see AlsaNullDevice in SoundServers.h).
//
// ALSA's own `null` device would do, but leaves its buffer size unbounded:
// asked for a format without a buffer size (as a format test is), it takes
// the largest buffer, some gigabytes that the sanitizers' allocators spend
// seconds and hundreds of megabytes of shadow memory on at each test. This
// one bounds the buffer to a few megabytes and otherwise accepts what a card
// would: interleaved or not, the common sample formats, 1 to 32 channels,
// 8 to 768 kHz. Playback only.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct DiscardDevice {
  snd_pcm_ioplug_t io{};
  int fd = -1;
};

int Start(snd_pcm_ioplug_t*) { return 0; }
int Stop(snd_pcm_ioplug_t*) { return 0; }

// Everything written so far has been played: the position is the
// application's own (kept up to the boundary, see the flags below).
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) { return static_cast<snd_pcm_sframes_t>(io->appl_ptr); }

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t*, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                           snd_pcm_uframes_t size) {
  return static_cast<snd_pcm_sframes_t>(size);
}

// The descriptor is always readable; the device is always ready for more.
int PollRevents(snd_pcm_ioplug_t*, struct pollfd* fds, unsigned int count, unsigned short* revents) {
  *revents = count > 0 && (fds[0].revents & POLLIN) != 0 ? POLLOUT : 0;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  auto* device = static_cast<DiscardDevice*>(io->private_data);
  if (device->fd >= 0) close(device->fd);
  delete device;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = Start;
  c.stop = Stop;
  c.pointer = Pointer;
  c.transfer = Transfer;
  c.close = Close;
  c.poll_revents = PollRevents;
  return c;
}();

int Constrain(snd_pcm_ioplug_t* io) {
  static const unsigned int kAccess[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED, SND_PCM_ACCESS_MMAP_NONINTERLEAVED,
                                         SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED};
  static const unsigned int kFormats[] = {SND_PCM_FORMAT_U8,     SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE,
                                          SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE};
  int e = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, sizeof kAccess / sizeof kAccess[0], kAccess);
  if (e >= 0) {
    e = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, sizeof kFormats / sizeof kFormats[0], kFormats);
  }
  if (e >= 0) e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 32);
  if (e >= 0) e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 768000);
  if (e >= 0) e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
  if (e >= 0) e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 8 << 20);
  if (e >= 0) e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  return e;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(travox_discard) {
  (void)root;
  snd_config_iterator_t i;
  snd_config_iterator_t next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* entry = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(entry, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) return -ENODEV;

  auto* device = new DiscardDevice;
  device->fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  if (device->fd < 0) {
    const int e = -errno;
    delete device;
    return e;
  }
  snd_pcm_ioplug_t* io = &device->io;
  io->version = SND_PCM_IOPLUG_VERSION;
  io->name = "Travox discard device";
  // Positions up to the boundary: a pointer kept within the buffer could not
  // tell a whole buffer played from nothing played.
  io->flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  io->poll_fd = device->fd;
  io->poll_events = POLLIN;
  io->mmap_rw = 0;
  io->callback = &kCallbacks;
  io->private_data = device;
  int e = snd_pcm_ioplug_create(io, name, stream, mode);
  if (e < 0) {
    close(device->fd);
    delete device;
    return e;
  }
  e = Constrain(io);
  if (e < 0) {
    snd_pcm_ioplug_delete(io);  // calls Close
    return e;
  }
  *pcmp = io->pcm;
  return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(travox_discard)
}
