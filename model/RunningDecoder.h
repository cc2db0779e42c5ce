#pragma once
// What the parameter model needs of the running decoder (the decoder
// instance, built with the application) and of the RDS generator's live
// state. The parameter model owns both through these interfaces; the
// implementations live with the objects themselves.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "model/DecoderSettings.h"

class ParSet;
class OldSamples;

// A stream port's listening source in the receiver and the values the last
// settings push gave it; the push compares the settings with these and a -1
// or an empty text forces a push.
struct PortSourceState {
  int32_t sourceId = -1;  // -1: no listening source
  int32_t cachedPort = -1;
  int32_t cachedPriority = -1;
  char cachedGroup[65] = {};
  char cachedInterface[65] = {};
};

class RunningDecoder {
 public:
  // Destroying the decoder releases, in this order, the instance
  // configuration's open handle, the decoder controller (decoding stopped,
  // worker joined), then stops its logger.
  virtual ~RunningDecoder() = default;

  // A new listening source in the receiver (its port is bound by the next
  // settings push); returns its id.
  virtual int32_t AddPortSource() = 0;
  // Removes a listening source; an unknown id is logged and changes nothing.
  virtual void RemovePortSource(int32_t id) = 0;
  // Hands a new stream key (up to 32 characters) to the receiver's key store
  // and pushes the settings.
  virtual void SetStreamKeyText(const char* key) = 0;
  // The current loss measurement, a fraction of the measurement window.
  virtual float LossMeasurement() const = 0;
  // Pushes the differences between DecoderSettings and the caches into the
  // running objects.
  virtual void ApplySettings() = 0;
  // Derives a stream key from a password into the receiver's key store and
  // returns its text (32 hexadecimal digits); empty when the derivation
  // failed or there is no receiver.
  virtual std::string DeriveStreamKey(const std::string& /*password*/) { return {}; }
  // The decoder instance's two display sample histories: 0 feeds the scope,
  // the spectrum and the first wave display, 1 the second wave display; null
  // when there is none.
  virtual std::shared_ptr<OldSamples> DisplayHistory(int /*which*/) { return nullptr; }
  // The running parameter set the processing code reads (the live RDS
  // state); the model owns it and outlives the decoder.
  virtual void UseParSet(ParSet* /*set*/) {}
  // The decoder controller's ancillary-data slot: the stream side calls
  // fn(value, bytes, count, context) for every block of ancillary data it
  // hands on, from its own thread. The tree fills it when it is built; the
  // Model empties it (null function, the context stays) before the tree
  // goes, and once this returns with a null function the old one is never
  // called again.
  using AncillaryCallback = void (*)(int64_t value, const uint8_t* data, int32_t length, void* context);
  virtual void SetAncillaryCallback(AncillaryCallback /*fn*/, void* /*context*/) {}

  // Guards `ports` and keeps settings pushes one at a time: the model's
  // port-list handlers, the settings push and the decoder's worker around a
  // start or a stop hold it. Whoever also needs the parameter tree's lock
  // takes that one first.
  std::mutex& portsLock() { return portsMutex_; }

  // Removes the port's listening source when it has one (portsLock() held).
  void DropPortSource(int port) {
    if (port < 0 || port >= kStreamPorts || ports[port].sourceId < 0) return;
    RemovePortSource(ports[port].sourceId);
    ports[port].sourceId = -1;
  }

  // Under portsLock().
  PortSourceState ports[kStreamPorts];

 private:
  std::mutex portsMutex_;
};
