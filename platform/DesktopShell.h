#pragma once
// The desktop side of the program: tray icon, its menu, the hidden
// "Web interface" dialog and the browser launch.
//
// The program talks to a DesktopShell; desktop input (menu choices, clicks,
// the dialog's buttons) reaches the program's ShellHandler through the
// command queue, so it is handled on the main thread and can be driven by
// tests. The Linux backend is headless: nothing is drawn, the tray state is
// reported when it changes and URLs are reported instead of opened.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/CommandQueue.h"

namespace platform {

// 0: decoder off; 1: decoder on and a stream is being received; 2: decoder
// on, any other stream condition.
enum class TrayState : int { DecoderOff = 0, Receiving = 1, NoStream = 2 };

// streamState: 0 none yet, 1 receiving, 2 no packets; packetsSeen: 0 until
// the first packet is recorded, then 1.
TrayState ComputeTrayState(bool decoderEnabled, int streamState, int packetsSeen);
const char* TrayStateName(TrayState state);

// Menu items carry their command ids.
enum class ShellCommand : int {
  OpenWebInterface = 30977,
  Exit = 30978,
  ConfigureWebInterface = 30979,
  AboutTravox = 30980,
  ViewLogFiles = 30981,
};
const char* ShellCommandText(ShellCommand command);

inline constexpr const char* kTrayTip = "TRVX 4.2.010.11 BETA013";

// "http://127.0.0.1:%d/" followed by the path without its leading '/'.
std::string WebInterfaceUrl(int port, std::string_view path = "/");

struct WebDialogFields {
  std::string port;
  std::string whiteList;
};

// Implemented by the program; called on the main thread from the command
// queue. A left click on the icon arrives as OpenWebInterface.
class ShellHandler {
 public:
  virtual ~ShellHandler() = default;
  virtual void OnShellCommand(ShellCommand command) = 0;
  virtual void OnWebDialogOk(const WebDialogFields& fields) = 0;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Program side.
  virtual void AddTrayIcon(TrayState state) = 0;
  // Repaints only when the state differs from the one shown.
  virtual void SetTrayState(TrayState state) = 0;
  virtual void RemoveTrayIcon() = 0;
  virtual void OpenUrl(const std::string& url) = 0;
  // Shows the dialog with its fields filled; input typed earlier is gone.
  virtual void ShowWebDialog(const WebDialogFields& fields) = 0;
  virtual void HideWebDialog() = 0;
};

// Headless backend. Reports go to the report function (the program's log).
class HeadlessDesktopShell final : public DesktopShell {
 public:
  using Report = std::function<void(const std::string& text)>;

  HeadlessDesktopShell(CommandQueue& queue, ShellHandler& handler, Report report);

  void AddTrayIcon(TrayState state) override;
  void SetTrayState(TrayState state) override;
  void RemoveTrayIcon() override;
  void OpenUrl(const std::string& url) override;
  void ShowWebDialog(const WebDialogFields& fields) override;
  void HideWebDialog() override;

  // Desktop input, from any thread: handled on the thread that runs the queue.
  void ClickTrayIcon();
  void ChooseMenuItem(ShellCommand command);
  // The dialog's OK with the texts typed into its fields: hides the dialog,
  // then hands the texts to the handler.
  void PressDialogOk(const WebDialogFields& typed);
  void PressDialogCancel();

  // What a user would see.
  bool TrayIconShown() const;
  TrayState ShownTrayState() const;
  bool WebDialogVisible() const;
  WebDialogFields WebDialogContents() const;

 private:
  void Say(const std::string& text);

  CommandQueue& queue_;
  ShellHandler& handler_;
  Report report_;
  mutable std::mutex mutex_;
  bool iconShown_ = false;
  TrayState shown_ = TrayState::DecoderOff;
  bool dialogVisible_ = false;
  WebDialogFields dialogFields_;
};

}  // namespace platform
