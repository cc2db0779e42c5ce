#pragma once
// Passwords of the web interface.
//
// Browsers never send a password itself: they send the SHA-256 digest of
// "<user name>:%=<password>-7$$" as 64 lowercase hexadecimal digits, and a
// password field holds that digest while the program runs. The settings file
// keeps Argon2id(digest) in libsodium's encoded form instead, so that the
// file never holds something a client could send to log in. A 64-digit
// digest read from an older settings file is still accepted and is written in
// the new form at the next save.
#include <cstddef>
#include <string>

inline constexpr size_t kDigestLength = 64;

// The salted digest a browser computes, made here for a clear text (the
// program's own password entries): empty for an empty text.
void HashPassword(const char* partnerText, const char* clearText, char (&out)[kDigestLength + 1]);

// 64 hexadecimal digits (either case).
bool IsPasswordDigest(const char* text);
// An encoded Argon2id hash as MakeStoredPassword writes it.
bool IsStoredPasswordHash(const char* text);

// Argon2id of a digest in libsodium's encoded form; empty when the digest is
// empty or hashing failed (out of memory: logged).
std::string MakeStoredPassword(const char* digest);

// True when a digest a client sent matches a password value: an encoded hash
// (verified by libsodium), or a digest (an older settings file, or a value
// set during this run; compared in constant time, case-insensitive). An empty
// value or an empty digest never matches.
bool VerifyPassword(const char* value, const char* digest);

// The cost of new hashes (libsodium's operations and memory limits). Tests
// lower it; the program keeps the interactive default.
void SetPasswordHashCost(unsigned long long operations, size_t memory);

// Called on the thread that hashes or verifies, right before each
// memory-hard computation (test support: a test holds the work there to see
// what the server does meanwhile); null for none.
void SetPasswordWorkHook(void (*hook)());
