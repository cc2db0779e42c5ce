/*
 * Models a desktop without drawing: the tray icon and dialog are fields under one mutex, and tray
 * states and URLs go out as text through the report function. Simulated clicks and button presses
 * post closures to the command queue, so the handler runs on the thread that runs the queue. Those
 * closures use the shell and its handler by reference, so both must outlive them.
 */
#include "platform/DesktopShell.h"

#include <string>

namespace platform {

TrayState ComputeTrayState(bool decoderEnabled, int streamState, int packetsSeen) {
  if (!decoderEnabled) return TrayState::DecoderOff;
  // Both values must be exactly 1: streamState 1 with packetsSeen 0 still gives NoStream.
  return streamState == 1 && packetsSeen == 1 ? TrayState::Receiving : TrayState::NoStream;
}

const char* TrayStateName(TrayState state) {
  switch (state) {
    case TrayState::DecoderOff: return "decoder off";
    case TrayState::Receiving: return "receiving";
    case TrayState::NoStream: return "no stream";
  }
  return "unknown";
}

const char* ShellCommandText(ShellCommand command) {
  switch (command) {
    case ShellCommand::OpenWebInterface: return "Open web interface";
    case ShellCommand::Exit: return "Exit";
    case ShellCommand::ConfigureWebInterface: return "Configure web interface";
    case ShellCommand::AboutTravox: return "About Travox";
    case ShellCommand::ViewLogFiles: return "View log files";
  }
  return "";
}

std::string WebInterfaceUrl(int port, std::string_view path) {
  // Drops one slash, as the base already ends in one: port 8080 with "/a" ends in ":8080/a", and
  // "" gives the same as "/".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  url.append(path);
  return url;
}

HeadlessDesktopShell::HeadlessDesktopShell(CommandQueue& queue, ShellHandler& handler, Report report)
    : queue_(queue), handler_(handler), report_(std::move(report)) {}

void HeadlessDesktopShell::Say(const std::string& text) {
  if (report_) report_(text);
}

void HeadlessDesktopShell::AddTrayIcon(TrayState state) {
  {
    std::lock_guard lock(mutex_);
    iconShown_ = true;
    shown_ = state;
  }
  // Reported after the lock is released, so a report function that queries the shell does not
  // deadlock.
  Say(std::string("Tray icon: ") + TrayStateName(state));
}

void HeadlessDesktopShell::SetTrayState(TrayState state) {
  {
    std::lock_guard lock(mutex_);
    // shown_ begins as DecoderOff, so setting that state before AddTrayIcon reports nothing;
    // iconShown_ plays no part.
    if (state == shown_) return;
    shown_ = state;
  }
  Say(std::string("Tray icon: ") + TrayStateName(state));
}

void HeadlessDesktopShell::RemoveTrayIcon() {
  std::lock_guard lock(mutex_);
  iconShown_ = false;
}

void HeadlessDesktopShell::OpenUrl(const std::string& url) { Say("Open in a browser: " + url); }

void HeadlessDesktopShell::ShowWebDialog(const WebDialogFields& fields) {
  std::lock_guard lock(mutex_);
  dialogFields_ = fields;
  dialogVisible_ = true;
}

void HeadlessDesktopShell::HideWebDialog() {
  std::lock_guard lock(mutex_);
  dialogVisible_ = false;
}

void HeadlessDesktopShell::ClickTrayIcon() { ChooseMenuItem(ShellCommand::OpenWebInterface); }

void HeadlessDesktopShell::ChooseMenuItem(ShellCommand command) {
  queue_.Post([this, command] { handler_.OnShellCommand(command); });
}

void HeadlessDesktopShell::PressDialogOk(const WebDialogFields& typed) {
  queue_.Post([this, typed] {
    // Hiding comes first, so a handler that shows the dialog again leaves it visible. The typed
    // texts travel only in the closure's copy; WebDialogContents keeps the fields last shown.
    HideWebDialog();
    handler_.OnWebDialogOk(typed);
  });
}

void HeadlessDesktopShell::PressDialogCancel() {
  queue_.Post([this] { HideWebDialog(); });
}

bool HeadlessDesktopShell::TrayIconShown() const {
  std::lock_guard lock(mutex_);
  return iconShown_;
}

TrayState HeadlessDesktopShell::ShownTrayState() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

bool HeadlessDesktopShell::WebDialogVisible() const {
  std::lock_guard lock(mutex_);
  return dialogVisible_;
}

WebDialogFields HeadlessDesktopShell::WebDialogContents() const {
  std::lock_guard lock(mutex_);
  return dialogFields_;
}

}  // namespace platform

