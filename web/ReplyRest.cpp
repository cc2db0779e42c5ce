/*
 * Queues reply bytes as pieces in order and sends them from the front without blocking. Copied and
 * kept bytes go out straight from their piece, while a source is read through one chunk buffer
 * that serves only the source in front. A partly sent piece stays in front, so the next SendSome
 * resumes where the last one stopped.
 */
#include "web/ReplyRest.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace web {

FileSource::~FileSource() { ::close(fd_); }

size_t FileSource::Next(char* out, size_t room) {
  const ssize_t n = ::read(fd_, out, room);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void ReplyRest::Copy(const void* data, size_t size) {
  if (size == 0) return;
  const char* bytes = static_cast<const char*>(data);
  // Small sends of one reply join the copy before them.
  if (!pieces_.empty() && !pieces_.back().source && pieces_.back().kept == nullptr) {
    // The offset is left alone, so joining also works when part of this piece has already been
    // sent.
    Piece& last = pieces_.back();
    last.copy.append(bytes, size);
    last.length = last.copy.size();
  } else {
    Piece piece;
    piece.copy.assign(bytes, size);
    piece.length = size;
    pieces_.push_back(std::move(piece));
  }
  copied_ += size;
}

void ReplyRest::Keep(const void* data, size_t size) {
  if (size == 0) return;
  Piece piece;
  piece.kept = static_cast<const char*>(data);
  piece.length = size;
  pieces_.push_back(std::move(piece));
}

void ReplyRest::Add(std::unique_ptr<ReplySource> source) {
  if (!source) return;
  Piece piece;
  piece.source = std::move(source);
  pieces_.push_back(std::move(piece));
}

void ReplyRest::Clear() {
  pieces_.clear();
  copied_ = 0;
  // Without this reset, unsent chunk bytes of a dropped source would go out ahead of the next
  // source's own.
  chunkLength_ = chunkSent_ = 0;
}

ReplyRest::Sent ReplyRest::SendSome(int fd, size_t budget, size_t& sent) {
  sent = 0;
  while (!pieces_.empty() && sent < budget) {
    Piece& piece = pieces_.front();
    const char* data;
    size_t left;
    if (piece.source) {
      if (chunkSent_ == chunkLength_) {
        if (!chunk_) chunk_.reset(new char[kChunk]);
        chunkLength_ = piece.source->Next(chunk_.get(), kChunk);
        chunkSent_ = 0;
        // A source's end shows only when a refill yields nothing; both counters are then 0, so the
        // next source starts with a refill.
        if (chunkLength_ == 0) {
          pieces_.pop_front();
          continue;
        }
      }
      data = chunk_.get() + chunkSent_;
      left = chunkLength_ - chunkSent_;
    } else {
      data = (piece.kept != nullptr ? piece.kept : piece.copy.data()) + piece.offset;
      left = piece.length - piece.offset;
    }
    const ssize_t n = ::send(fd, data, std::min(left, budget - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::kMore;
      return Sent::kFailed;
    }
    const size_t taken = static_cast<size_t>(n);
    sent += taken;
    if (piece.source) {
      chunkSent_ += taken;
      continue;
    }
    piece.offset += taken;
    if (piece.offset == piece.length) {
      // The count falls only when the whole piece is gone: with 100 bytes copied and 60 sent,
      // copied_ is still 100.
      if (piece.kept == nullptr) copied_ -= piece.length;
      pieces_.pop_front();
    }
  }
  return pieces_.empty() ? Sent::kAll : Sent::kMore;
}

}  // namespace web
