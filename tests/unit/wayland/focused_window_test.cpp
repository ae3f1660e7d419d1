// Which application has the focus on a Wayland desktop, from the answers of the compositors that tell:
// sway's tree and Hyprland's active window, parsed and, for Hyprland, asked over a stand-in of its socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/focused_window.h"

namespace corvane::wayland {
namespace {

using Names = std::vector<std::string>;

// A sway tree trimmed to what matters: root, output, workspace, then `windows` (JSON objects) in it.
std::string sway_tree(const std::string& windows, bool workspace_focused = false) {
    // The text of windows lands inside the workspace's nodes array, so several windows need commas
    // between them and an empty string gives an empty workspace. With workspace_focused the
    // workspace itself carries the focus, as when no window is open on it.
    return R"({"id":1,"type":"root","name":"root","focused":false,"nodes":[)"
           R"({"id":2,"type":"output","name":"HEADLESS-1","focused":false,"nodes":[)"
           R"({"id":3,"type":"workspace","name":"1","focused":)" +
           std::string(workspace_focused ? "true" : "false") + R"(,"nodes":[)" + windows +
           R"(],"floating_nodes":[]}]}]})";
}

// The search has to go down through nested containers and through floating_nodes as well as nodes.
// An Xwayland window gives its instance before its class, so the XTerm row expects xterm and then
// XTerm. A focused node without a usable name, values of the wrong type, and text that is cut
// short or not JSON all give an empty list, and an exception would fail the test.
TEST(SwayTree, TheFocusedWindowIsNamedByItsAppIdOrItsXwaylandClass) {
    const struct {
        const char* name;
        std::string json;
        Names expected;
    } cases[] = {
        {"native window",
         sway_tree(R"({"type":"con","focused":false,"app_id":"org.gnome.TextEditor","nodes":[]},)"
                   R"({"type":"con","focused":true,"app_id":"foot","window_properties":null,"nodes":[]})"),
         {"foot"}},
        {"Xwayland window",
         sway_tree(R"({"type":"con","focused":true,"app_id":null,"window":4194307,)"
                   R"("window_properties":{"class":"XTerm","instance":"xterm","title":"sh"},"nodes":[]})"),
         {"xterm", "XTerm"}},
        {"nested containers",
         sway_tree(R"({"type":"con","layout":"splitv","focused":false,"app_id":null,"nodes":[)"
                   R"({"type":"con","focused":false,"app_id":"firefox","nodes":[]},)"
                   R"({"type":"con","layout":"tabbed","focused":false,"nodes":[)"
                   R"({"type":"con","focused":true,"app_id":"Alacritty","nodes":[]}]}]})"),
         {"Alacritty"}},
        {"floating window",
         R"({"type":"root","focused":false,"nodes":[{"type":"workspace","focused":false,"nodes":[],)"
         R"("floating_nodes":[{"type":"floating_con","focused":true,"app_id":"kitty","nodes":[]}]}]})",
         {"kitty"}},
        {"empty workspace focused", sway_tree("", true), {}},
        {"nothing focused", sway_tree(R"({"type":"con","focused":false,"app_id":"foot","nodes":[]})"), {}},
        {"focused window without a name",
         sway_tree(R"({"type":"con","focused":true,"app_id":"","nodes":[]})"),
         {}},
        {"names of the wrong kind",
         sway_tree(R"({"type":"con","focused":true,"app_id":7,"window_properties":{"class":[]},"nodes":{}})"),
         {}},
        {"children of the wrong kind", R"({"type":"root","focused":false,"nodes":[1,"x",null]})", {}},
        {"garbage", "i3-ipc\x04 not json", {}},
        {"cut short", sway_tree(R"({"type":"con","focused":true,"app_id":"foot")"), {}},
        {"not an object", R"(["foot"])", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(focused_in_sway_tree(c.json), c.expected) << c.name;
}

// Both names are kept even when they are equal, so the first row expects foot twice. An empty
// class is left out rather than returned as an empty name, which leaves the third row with the
// initial class alone. An empty object, a plain-text reply and an empty reply all give no names.
TEST(HyprlandWindow, TheActiveWindowIsNamedByItsClassThenItsInitialClass) {
    const struct {
        const char* name;
        const char* json;
        Names expected;
    } cases[] = {
        {"native window",
         R"({"address":"0x5581","mapped":true,"class":"foot","title":"~","initialClass":"foot",)"
         R"("initialTitle":"foot","pid":4242,"xwayland":false})",
         {"foot", "foot"}},
        {"Xwayland window",
         R"({"class":"URxvt","initialClass":"URxvt","xwayland":true})",
         {"URxvt", "URxvt"}},
        {"class changed since",
         R"({"class":"","initialClass":"org.wezfurlong.wezterm"})",
         {"org.wezfurlong.wezterm"}},
        {"no active window", "{}", {}},
        {"names of the wrong kind", R"({"class":null,"initialClass":3})", {}},
        {"garbage", "unknown request", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(active_in_hyprland_window(c.json), c.expected) << c.name;
}

// Each row sets one variable beside WAYLAND_DISPLAY. Its value is a dummy that leads to no running
// compositor, so the choice has to come from the variable being there and not from a socket that
// answers.
TEST(FocusTeller, SwayAndHyprlandAreFoundByTheirSocketsAndNoOtherDesktopTells) {
    const struct {
        const char* variable;
        FocusTeller expected;
    } cases[] = {
        {"SWAYSOCK", FocusTeller::Sway},
        {"HYPRLAND_INSTANCE_SIGNATURE", FocusTeller::Hyprland},
        {"GNOME_SETUP_DISPLAY", FocusTeller::None},
        {"KDE_FULL_SESSION", FocusTeller::None},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        environment.insert(QString::fromLatin1(c.variable), QStringLiteral("value"));
        EXPECT_EQ(focus_teller(environment), c.expected) << c.variable;
    }
    // A desktop that does not tell leaves the names unknown, at once.
    EXPECT_EQ(focused_application(QProcessEnvironment()), Names{});
}

// Hyprland's request socket: one request per connection, answered, then closed.
class HyprlandStandIn {
  public:
    // The socket is bound and listening before the constructor returns, so a client can connect at
    // once. If the thread has not reached accept yet, the connection waits in the queue.
    HyprlandStandIn(const QString& path, std::string answer) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy stops one byte short of the field, which keeps
        // the path terminated. The field is small, about a hundred bytes, so the folder's path has
        // to be short.
        std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 1) != 0) {
            // A constructor cannot use the ASSERT macros, so the failure is recorded and the
            // thread is not started. The destructor then has nothing to join.
            ADD_FAILURE() << "cannot listen on " << path.toStdString();
            return;
        }
        // The thread works on this object's members, so it must have ended before they are
        // destroyed; the destructor sees to that.
        server_ = std::thread([this, answer = std::move(answer)] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[256];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            // recv returns -1 on failure, which as a size would be enormous, so anything not above
            // zero is stored as an empty request.
            request_.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~HyprlandStandIn() {
        if (server_.joinable()) server_.join();
        ::close(fd_);
    }
    // What the client asked; read once the answer is in.
    const std::string& request() const { return request_; }

  private:
    int fd_ = -1;
    std::thread server_;
    std::string request_;
};

// The socket's path is made of the runtime folder, hypr, the instance signature and .socket.sock,
// so abc_123 has to be the same in the folder and in the variable.
TEST(HyprlandWindow, ItsRequestSocketInTheRuntimeFolderIsAsked) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // bind creates the socket file but not the folders above it.
    ASSERT_TRUE(QDir(runtime.path()).mkpath(QStringLiteral("hypr/abc_123")));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"), QStringLiteral("abc_123"));
    std::string request;
    {
        HyprlandStandIn hyprland(runtime.path() + QStringLiteral("/hypr/abc_123/.socket.sock"),
                                 R"({"class":"kitty","initialClass":"kitty"})");
        EXPECT_EQ(focused_application(environment), (Names{"kitty", "kitty"}));
        // The server thread stores the request before it sends the answer, so once the names have
        // come back the request is complete.
        request = hyprland.request();
    }
    // The j/ prefix is what makes Hyprland answer in JSON.
    EXPECT_EQ(request, "j/activewindow");
    // With nothing listening any more, the names are unknown.
    EXPECT_EQ(focused_application(environment, std::chrono::milliseconds(500)), Names{});
}

}  // namespace
}  // namespace corvane::wayland
