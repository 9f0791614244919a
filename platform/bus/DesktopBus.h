// The desktop signals over D-Bus: notifications through
// org.freedesktop.Notifications on the session bus; sleep held off through
// logind's Inhibit ("sleep:idle") on the system bus, else the desktop
// portal's Inhibit on the session bus. The buses are the ones the
// environment names (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS, then
// the usual sockets), read whenever a connection is made. Calls block for at
// most a couple of seconds.
#pragma once

#include <memory>
#include <string>

#include "platform/DesktopSignals.h"

// AAppName: the name the notification server shows ("Tavrik Sondel").
std::unique_ptr<IDesktopNotifier> NewDesktopNotifier(const std::string& AAppName);
// AWho and AWhy: what the system shows as holding sleep off, and why.
std::unique_ptr<ISleepInhibitor> NewSleepInhibitor(const std::string& AWho, const std::string& AWhy);
