#pragma once
// Build-time configuration: the program's names, version, window and endpoints.
// Everything here is fixed at build time; there is no configuration file.

namespace qh::config {

inline constexpr const char* kProductName = "Quillhaven";
inline constexpr const char* kVersion = "1.1.4";
inline constexpr const char* kAppId = "net.corvale.quillhaven";
inline constexpr const char* kDescription = "A better client for Synology Note Station";

inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "Quillhaven";
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 680;
inline constexpr const char* kStartDocument = "index.html";

// Scheme the embedded interface documents are served under.
inline constexpr const char* kUiScheme = "quillhaven";

inline constexpr const char* kUpdateEndpoint = "https://updates.quillhaven.app/updates/latest.json";
// Base64 text of the minisign public-key file that signs releases
// (packaging/minisign.pub); the secret key is never part of the repository.
inline constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUU2RTM2Njg3MDk3QjI3MQpSV1J4c3Bkd2FEWnVycHh6UUZ3VjVoY0FZSEp6SGluN29Rb2UrWTRFZFlZRTU1S2pTMm9yRU9UcAo=";

// Synology's QuickConnect service.
inline constexpr const char* kQuickConnectHost = "global.quickconnect.to";
inline constexpr const char* kQuickConnectRelayDomain = "quickconnect.to";

}  // namespace qh::config
