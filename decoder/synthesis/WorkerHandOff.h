#pragma once
// The hand-off between a decoder object's block synthesis, on the
// packet-processing thread, and the decoder's own worker thread, which
// rebuilds channel 1 of every block at the same time as the packet thread
// rebuilds channel 0. Shared by the decoders of all three stream generations.
//
// One block, in this order: the packet thread publishes the block's
// channel-1 fields and posts `workSignal`; it rebuilds channel 0; it waits on
// `doneSignal`; then it reads the worker's results. The worker wakes on
// `workSignal`, rebuilds channel 1 (Owner::RunChannelOne), posts `doneSignal`.
// Each signal's mutex orders the writes of one side before the reads of the
// other; no other lock is taken and at most one block is in flight.
//
// Teardown (StopWorker, run by the owner's destructor before anything the
// worker touches goes away): clear `running`, cancel `workSignal`, then
// `doneSignal`, join the worker. A cancelled signal never blocks again, so a
// waiting worker, and a packet thread waiting for a result, both wake.
//
// Also known as: workerContext = blockState / workerState, workerCount =
// workerSampleCount, worker = workerThread.
#include <atomic>
#include <cstdint>
#include <thread>

#include "core/TravoxInstanceConfig.h"
#include "core/WorkSignal.h"
#include "decoder/DecoderReport.h"
#include "decoder/DecodingContext.h"
#include "platform/CrashGuard.h"

template <class Owner>
class WorkerHandOff {
 public:
  DecodingContext* workerContext = nullptr;  // the context of the block handed over
  WorkSignal workSignal;                      // packet thread -> worker: a block is ready
  WorkSignal doneSignal;                      // worker -> packet thread: channel 1 is done
  std::atomic<bool> running{true};            // cleared first at teardown
  uint32_t workerCount = 0;                   // samples per channel of the block
  float workerEnergy = 0.0f;                  // sum of squares of channel 1's samples
  // Blocks the worker has taken; lets tests see a worker in the middle of one.
  std::atomic<uint32_t> blocksTaken{0};
  std::thread worker;

 protected:
  WorkerHandOff() = default;
  ~WorkerHandOff() = default;
  WorkerHandOff(const WorkerHandOff&) = delete;
  WorkerHandOff& operator=(const WorkerHandOff&) = delete;

  // Starts the worker once every field it reads is set. The standard
  // library's system error leaves this call when no thread can be started.
  void StartWorker(TravoxInstanceConfig* owner) {
    owner_ = owner;
    worker = std::thread(&WorkerHandOff::RunWorker, this);
  }

  void StopWorker() {
    running.exchange(false);
    workSignal.Cancel();
    doneSignal.Cancel();
    if (worker.joinable()) worker.join();
  }

  // Packet thread: the channel-1 fields are published; wake the worker.
  void HandToWorker(DecodingContext& context, uint32_t count) {
    workerContext = &context;
    workerCount = count;
    workSignal.Post(1);
  }

  // Packet thread: waits for channel 1; false when the decoder is stopping
  // (then nothing of the worker's block may be used).
  bool AwaitWorker() {
    doneSignal.Wait();
    return running.load();
  }

 private:
  void RunWorker() {
    platform::ThreadActivity activity("Decoder worker");
    if (owner_ != nullptr) owner_->ApplyThreadSettings(ThreadGroup::kHighest);
    LogDecoder(owner_, Penwick::kLogTrace, "Starting decoder worker thread");
    if (running.load()) {
      for (;;) {
        workSignal.Wait();
        if (!running.load()) return;  // woken by the teardown: no block, no message
        blocksTaken.fetch_add(1, std::memory_order_relaxed);
        LogDecoder(owner_, Penwick::kLogTrace, "Running decoder worker: {} samples to decode", workerCount);
        workerEnergy = static_cast<Owner*>(this)->RunChannelOne();
        doneSignal.Post(1);
        if (!running.load()) break;
      }
    }
    LogDecoder(owner_, Penwick::kLogTrace, "Decoder worker thread stopped");
  }

  TravoxInstanceConfig* owner_ = nullptr;
};
