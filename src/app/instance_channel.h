// The command socket of a running Corvane, one per user and data folder: a second start hands over to the
// running instance, and `corvane --toggle-edit` and the other commands reach it from any desktop shortcut.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include "app/data_folders.h"

namespace corvane {

// The commands a running instance accepts; `corvane --toggle-edit` sends "toggle-edit".
const QStringList& instance_commands();

struct InstanceAddress {
    QString folder;  // the user's private folder for sockets
    QString socket;
    std::string lock;  // in the data folder, as the system's bytes
};
// $XDG_RUNTIME_DIR/corvane (or corvane-<uid> in the temporary folder when it is unset), and in it a socket
// named after a hash of the data folder; the lock is the data folder's own instance.lock. Creates nothing.
InstanceAddress instance_address(const DataFolders& folders);

enum class CommandReceipt { Delivered, Starting, Recording, NoInstance, Refused };
// Sends `command` to the instance listening at `socket` and waits for its receipt; `detail` says what
// went wrong otherwise.
CommandReceipt send_instance_command(const QString& socket, const QString& command,
                                     QString* detail = nullptr);

class InstanceServer : public QObject {
  public:
    using Handler = std::function<void(const QString& command)>;
    // Why a command cannot run now (one word, the reply to it), or empty.
    using Refusal = std::function<QByteArray(const QString& command)>;

    explicit InstanceServer(const DataFolders& folders);
    ~InstanceServer() override;

    // Becomes the instance of the data folder and listens, or finds that another process already is.
    // Returns false in that case only. The lock is the data folder's, so that no folder for sockets that
    // another user made or bent can let two instances share one data folder; a socket that cannot be made
    // safely is reported on standard error and the program runs without one.
    bool claim();
    // For a start that found another instance: asks it to raise its window. The exit code for this
    // process; a one-line message on standard error when that instance did not answer.
    int hand_over();
    // From now on, commands run `handler` on the UI thread while `context` lives; before, they are
    // answered as arriving too early. A command `refusal` names a reason for is answered with it, not run.
    void serve(QObject* context, Handler handler, Refusal refusal = {});

    const InstanceAddress& address() const { return address_; }

  private:
    class Connection;

    void listen();
    void accept_connections();
    // Watches for new connections again after a lack of descriptors stopped it.
    void resume_accepting();
    // The reply to one request line.
    QByteArray answer(const QByteArray& request);

    InstanceAddress address_;
    int lock_ = -1;  // the data folder's lock, held with flock() for the whole run
    // A plain Unix socket: Qt's local sockets come with Qt Network, whose libraries (Kerberos, the proxy
    // resolver) would be loaded at every start for one short line per command.
    int listener_ = -1;
    QSocketNotifier* listener_notifier_ = nullptr;
    int connections_ = 0;  // open Connection objects
    QPointer<QObject> context_;
    Handler handler_;
    Refusal refusal_;
};

}  // namespace corvane
