#pragma once
// Ids of the password-protection, account and log-in parameters. Groups of
// ten account parameters start at the id of account 0; groups of per-client
// log-in parameters start at the id of client 0 (ids reserved in blocks of
// 50, clients 0 to 30 used).
#include <cstdint>

namespace account_ids {

inline constexpr int32_t kProtection = 7854;           // in force, saved
inline constexpr int32_t kSavedEnabled = 7855;         // + account
inline constexpr int32_t kSavedPassword = 7865;        // + account
inline constexpr int32_t kSavedAdminMask = 7875;       // + account
inline constexpr int32_t kSavedQuickMask = 7885;       // + account
inline constexpr int32_t kSavedName = 7956;            // + account
inline constexpr int32_t kExcludeNative = 8214;        // no node in the decoder
inline constexpr int32_t kEditProtection = 13054;
inline constexpr int32_t kEditEnabled = 13055;         // + account
inline constexpr int32_t kEditPassword = 13065;        // + account
inline constexpr int32_t kEditRepeat = 13075;          // + account
inline constexpr int32_t kEditAdminMask = 13085;       // + account
inline constexpr int32_t kEditQuickMask = 13095;       // + account
inline constexpr int32_t kApplyButton = 13165;
inline constexpr int32_t kEditName = 13170;            // + account
inline constexpr int32_t kAccountList = 13548;
inline constexpr int32_t kLoginName = 13573;           // + client
inline constexpr int32_t kLoginPassword = 13623;       // + client
inline constexpr int32_t kLoginButton = 13673;         // + client
inline constexpr int32_t kLoggedInAs = 13723;          // + client
inline constexpr int32_t kLogoutButton = 13773;        // + client
inline constexpr int32_t kRightsIssue = 14515;         // + client

// Page and heading elements.
inline constexpr int32_t kLogInPage = 14585;
inline constexpr int32_t kEditRightsHeading = 14588;   // + account
inline constexpr int32_t kAccountPage = 13564;
inline constexpr int32_t kNoAccountsHeading = 13572;
inline constexpr int32_t kNoAccountsNote = 13571;
inline constexpr int32_t kLoginHeading = 13823;        // + client
inline constexpr int32_t kLogoutHeading = 13873;       // + client
inline constexpr int32_t kAccountsPage = 13180;
inline constexpr int32_t kAccountsHeading = 13187;
inline constexpr int32_t kAccountsSubPage = 13181;
inline constexpr int32_t kProtectionHeading = 13188;
inline constexpr int32_t kApplyHeading = 13568;
inline constexpr int32_t kEditorHeading = 13184;

}  // namespace account_ids
