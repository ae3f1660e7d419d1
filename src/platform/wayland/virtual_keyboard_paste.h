// Pasting through the wlroots virtual-keyboard protocol (sway, Hyprland and other wlroots compositors), by
// running wtype.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

#include "platform/desktop_delivery.h"

namespace corvane::wayland {

// wtype's arguments for a chord such as "ctrl+v" or "ctrl+shift+v": a 100 ms pause first (a virtual
// keyboard's first key is lost while the focused client takes its keymap), the modifiers pressed, the key
// tapped, the modifiers released. Throws std::runtime_error for a chord it cannot press.
QStringList wtype_arguments(const std::string& chord);

class VirtualKeyboardPaste : public PasteMechanism {
  public:
    explicit VirtualKeyboardPaste(QProcessEnvironment environment,
                                  std::chrono::milliseconds time_limit = std::chrono::milliseconds(5000));

    QString name() const override { return QStringLiteral("virtual keyboard (wtype)"); }
    // wtype is installed and the compositor offers the virtual-keyboard protocol.
    bool available() override;
    void send(const std::string& chord) override;
    // Asked of the compositor where it tells (sway, Hyprland).
    std::vector<std::string> focused_application() override;

  private:
    QProcessEnvironment environment_;
    std::chrono::milliseconds time_limit_;
};

}  // namespace corvane::wayland
