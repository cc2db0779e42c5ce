#pragma once
// The rest of a reply that its reader has not taken yet.
//
// A worker never waits for a reader that takes its time: what the
// connection's send buffer does not take at once is kept here, in order,
// and once the worker has answered, the listener sends it as the reader
// takes it (HttpServer.h). A piece is one of
//   - bytes copied: a reply made for the request (a page, a script, JSON);
//     at most kCopiedLimit of them per connection (beyond, the worker waits
//     for the reader to take some, as before);
//   - bytes kept where they are, which stay for the server's life (the
//     files of the built-in stores): nothing is copied;
//   - a source that makes its bytes as they go out, kChunk at a time (a
//     file, read from the file as its reader takes it): a log of any size
//     costs one chunk.
// So a connection's rest holds at most kCopiedLimit + kChunk bytes,
// whatever it sends.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace web {

class ReplySource {
 public:
  virtual ~ReplySource() = default;
  // Writes the next bytes of the reply into `out`, at most `room` (never
  // less than ReplyRest::kChunk); 0 at its end.
  virtual size_t Next(char* out, size_t room) = 0;
};

// A file's bytes, read as they go out; the file (open for reading) is
// closed with the source. A source that makes other bytes of a file (a page
// of its lines) reads it through fd().
class FileSource : public ReplySource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  // 0 at the end of the file, or at a read error.
  size_t Next(char* out, size_t room) override;

 protected:
  int fd() const { return fd_; }

 private:
  const int fd_;
};

class ReplyRest {
 public:
  static constexpr size_t kCopiedLimit = size_t{1} << 20;
  static constexpr size_t kChunk = 32768;
  enum class Sent { kAll, kMore, kFailed };

  ReplyRest() = default;
  ReplyRest(ReplyRest&&) = default;
  ReplyRest& operator=(ReplyRest&&) = default;

  bool empty() const { return pieces_.empty(); }
  // Bytes copied that it holds.
  size_t copied() const { return copied_; }
  void Copy(const void* data, size_t size);
  // Bytes that stay valid until the rest has been sent or dropped.
  void Keep(const void* data, size_t size);
  void Add(std::unique_ptr<ReplySource> source);
  // Sends what the socket takes now, without waiting for it, at most
  // `budget` bytes (`sent` says how many went): kAll once nothing is left,
  // kMore while something waits for the reader, kFailed when the
  // connection has failed (the peer is gone).
  Sent SendSome(int fd, size_t budget, size_t& sent);
  // Drops what is left (a source's file is closed).
  void Clear();

 private:
  struct Piece {
    std::string copy;             // the bytes of a copied piece
    const char* kept = nullptr;   // the bytes of a kept piece
    size_t length = 0;
    size_t offset = 0;            // sent so far
    std::unique_ptr<ReplySource> source;
  };

  std::deque<Piece> pieces_;
  size_t copied_ = 0;
  // What the source in front has made and not sent yet.
  std::unique_ptr<char[]> chunk_;
  size_t chunkLength_ = 0;
  size_t chunkSent_ = 0;
};

}  // namespace web
