/*
 * Sends desktop notifications and holds off sleep over D-Bus with QtDBus, each on a private
 * TBusLink connection. TBusNotifier connects to the session bus lazily, sends Notify, keeps each
 * notification's callback under its returned id and runs it when the server signals ActionInvoked
 * with the open-folder key. TBusSleepInhibitor asks logind on the system bus first and keeps the
 * returned descriptor, else asks the desktop portal on the session bus and keeps that connection
 * and the request path; Release undoes whichever is held.
 */
#include "platform/bus/DesktopBus.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QVariantMap>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

namespace {

// Each blocking call waits at most 2 seconds, so an unresponsive service stalls the caller no
// longer.
constexpr int CallTimeoutMs = 2000;

const char* const NotifyService = "org.freedesktop.Notifications";
const char* const NotifyPath = "/org/freedesktop/Notifications";
const char* const NotifyInterface = "org.freedesktop.Notifications";
const char* const OpenFolderKey = "open-folder";

// The environment's buses, read at every connection (a test gives its own).
QString SessionBusAddress() {
  // The explicit address first, else the XDG_RUNTIME_DIR/bus socket when it exists; empty means no
  // session bus, and TBusLink then stays unconnected.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return QString::fromUtf8(a);
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    std::error_code ec;
    std::filesystem::path bus = std::filesystem::path(r) / "bus";
    if (std::filesystem::is_socket(bus, ec)) return QString::fromStdString("unix:path=" + bus.string());
  }
  return {};
}

QString SystemBusAddress() {
  if (const char* a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); a && *a) return QString::fromUtf8(a);
  // The usual system bus socket when the variable is unset.
  return QStringLiteral("unix:path=/run/dbus/system_bus_socket");
}

// A private connection of its own, closed with it: nothing is shared with
// other users of QtDBus in the process, and a closed connection drops what
// the bus tied to it.
class TBusLink {
public:
  explicit TBusLink(const QString& AAddress) {
    if (AAddress.isEmpty()) return;
    // QtDBus shares connections by name, so a counter gives each link a name of its own; the
    // atomic increment keeps names distinct across threads.
    static QAtomicInt counter;
    FName = QStringLiteral("sondel-desktop-%1").arg(counter.fetchAndAddRelaxed(1));
    FConnection.emplace(QDBusConnection::connectToBus(AAddress, FName));
  }
  ~TBusLink() {
    if (!FConnection) return;
    // This handle is released before disconnectFromBus closes the named connection.
    FConnection.reset();
    QDBusConnection::disconnectFromBus(FName);
  }
  TBusLink(const TBusLink&) = delete;
  TBusLink& operator=(const TBusLink&) = delete;

  bool Connected() const { return FConnection && FConnection->isConnected(); }
  QDBusConnection& Connection() { return *FConnection; }
  // The reply, or an error message when the call failed or nobody answered.
  QDBusMessage Call(const QDBusMessage& AMessage) {
    // An unconnected link answers with an error reply, so callers handle it like any failed call.
    if (!Connected()) return AMessage.createErrorReply(QDBusError::Disconnected, QString());
    return FConnection->call(AMessage, QDBus::Block, CallTimeoutMs);
  }

private:
  QString FName;
  std::optional<QDBusConnection> FConnection;
};

class TBusNotifier : public QObject, public IDesktopNotifier {
  Q_OBJECT
public:
  explicit TBusNotifier(const std::string& AAppName) : FAppName(QString::fromStdString(AAppName)) {}

  bool Notify(const TDesktopNotice& ANotice) override {
    if (!Connect()) return false;
    QStringList actions;
    if (ANotice.OnAction && !ANotice.ActionText.empty())
      actions << OpenFolderKey << QString::fromStdString(ANotice.ActionText);
    QDBusMessage m = QDBusMessage::createMethodCall(NotifyService, NotifyPath, NotifyInterface, "Notify");
    // Notify arguments: app name, replaces id 0 (a new notification), no icon, summary, body,
    // key/label action pairs, no hints and timeout -1 (the server's default).
    m << FAppName << 0u << QString() << QString::fromStdString(ANotice.Summary)
      << QString::fromStdString(ANotice.Body) << actions << QVariantMap() << -1;
    QDBusMessage r = FLink->Call(m);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) {
      // The service went away (or never was): try afresh next time.
      FLink.reset();
      return false;
    }
    // The reply's first argument is the notification id; the callback waits under it for the
    // action or close signal.
    if (!actions.isEmpty()) FActions[r.arguments().at(0).toUInt()] = ANotice.OnAction;
    return true;
  }

private slots:
  void ActionInvoked(uint AId, const QString& AKey) {
    auto it = FActions.find(AId);
    // Only the open-folder key runs the callback; it is copied out and erased first, so it runs at
    // most once.
    if (it == FActions.end() || AKey != OpenFolderKey) return;
    auto action = it->second;
    FActions.erase(it);
    action();
  }
  // A closed notification, for any reason, drops its callback.
  void NotificationClosed(uint AId, uint) { FActions.erase(AId); }

private:
  QString FAppName;
  std::unique_ptr<TBusLink> FLink;
  std::map<uint, std::function<void()>> FActions;

  bool Connect() {
    if (FLink && FLink->Connected()) return true;
    // Ids of a previous connection are dropped: their signals can no longer arrive.
    FActions.clear();
    FLink = std::make_unique<TBusLink>(SessionBusAddress());
    if (!FLink->Connected()) {
      FLink.reset();
      return false;
    }
    QDBusConnection& c = FLink->Connection();
    // Subscribed on the private connection, so the subscriptions end when FLink is reset.
    c.connect(NotifyService, NotifyPath, NotifyInterface, "ActionInvoked", this,
              SLOT(ActionInvoked(uint, QString)));
    c.connect(NotifyService, NotifyPath, NotifyInterface, "NotificationClosed", this,
              SLOT(NotificationClosed(uint, uint)));
    return true;
  }
};

class TBusSleepInhibitor : public ISleepInhibitor {
public:
  TBusSleepInhibitor(const std::string& AWho, const std::string& AWhy)
      : FWho(QString::fromStdString(AWho)), FWhy(QString::fromStdString(AWhy)) {}
  ~TBusSleepInhibitor() override { Release(); }

  bool Hold() override {
    // Already held by either means nothing more is asked.
    if (FLogind || FPortal) return true;
    // The portal is tried only when logind fails.
    return HoldByLogind() || HoldByPortal();
  }

  void Release() override {
    // logind lets go when its descriptor is closed.
    FLogind.reset();
    if (FPortal) {
      QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", FPortalRequest,
                                                      "org.freedesktop.portal.Request", "Close");
      FPortal->Call(m);
      // Closing the connection ends the inhibition too, should Close fail.
      FPortal.reset();
    }
  }

private:
  QString FWho, FWhy;
  std::optional<QDBusUnixFileDescriptor> FLogind;
  std::unique_ptr<TBusLink> FPortal;
  QString FPortalRequest;

  bool HoldByLogind() {
    // A local link suffices: only the descriptor must outlive the call.
    TBusLink link(SystemBusAddress());
    if (!link.Connected()) return false;
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                    "org.freedesktop.login1.Manager", "Inhibit");
    // What is inhibited, who, why, and "block" mode.
    m << QStringLiteral("sleep:idle") << FWho << FWhy << QStringLiteral("block");
    QDBusMessage r = link.Call(m);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return false;
    // The inhibition lasts while this descriptor stays open; Release closes it.
    auto fd = qdbus_cast<QDBusUnixFileDescriptor>(r.arguments().at(0));
    if (!fd.isValid()) return false;
    FLogind = fd;
    return true;
  }

  bool HoldByPortal() {
    auto link = std::make_unique<TBusLink>(SessionBusAddress());
    if (!link->Connected()) return false;
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                    "/org/freedesktop/portal/desktop",
                                                    "org.freedesktop.portal.Inhibit", "Inhibit");
    QVariantMap options{{"reason", FWhy}};
    // Suspend (4) and idle (8).
    m << QString() << 12u << options;
    QDBusMessage r = link->Call(m);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return false;
    // The returned object path names the request that Release closes.
    FPortalRequest = qdbus_cast<QDBusObjectPath>(r.arguments().at(0)).path();
    if (FPortalRequest.isEmpty()) return false;
    // The connection is kept: the inhibition ends when it closes.
    FPortal = std::move(link);
    return true;
  }
};

} // namespace

std::unique_ptr<IDesktopNotifier> NewDesktopNotifier(const std::string& AAppName) {
  return std::make_unique<TBusNotifier>(AAppName);
}

std::unique_ptr<ISleepInhibitor> NewSleepInhibitor(const std::string& AWho, const std::string& AWhy) {
  return std::make_unique<TBusSleepInhibitor>(AWho, AWhy);
}

#include "DesktopBus.moc"
