#pragma once
// Stored form of the account passwords.
//
// Browsers send a password as the lowercase hexadecimal SHA-256 digest of the
// text salted with the user name (64 characters). The server never keeps that
// digest on disk: it stores Argon2id(digest) in libsodium's string form and
// checks a typed digest against it. A bare 64-digit digest found in an older
// settings file is still accepted, compared in constant time, and replaced by
// the Argon2id form (UpgradeStoredPassword) before the next save.
//
// An empty stored form or an empty digest never matches.
#include <cstdint>
#include <string>
#include <string_view>

// True for exactly 64 lowercase or uppercase hexadecimal digits.
bool IsPasswordDigest(std::string_view text);

// Argon2id of the digest as a NUL-free text ("$argon2id$v=19$..."); empty
// when the digest is empty or hashing fails (no memory).
std::string HashPasswordDigest(std::string_view digest);

// Whether the typed digest belongs to the stored form (Argon2id text, or a
// legacy bare digest compared in constant time).
bool VerifyPasswordDigest(std::string_view stored, std::string_view digest);

// The Argon2id form of a legacy bare digest; any other text is returned as
// it is.
std::string UpgradeStoredPassword(std::string_view stored);

// The longest stored form (libsodium's string size minus the terminator).
inline constexpr size_t kStoredPasswordMax = 127;

// Argon2id cost: interactive limits by default. Tests lower them so that
// sanitizer builds stay quick; the stored text carries its own cost, so
// verification works whatever the setting.
void SetPasswordHashCost(uint64_t opsLimit, size_t memLimit);
void SetMinimalPasswordHashCostForTests();
