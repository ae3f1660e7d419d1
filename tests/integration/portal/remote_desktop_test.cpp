// Ctrl+V through the RemoteDesktop portal, against the portal's stand-in on a private bus: the session and
// its keyboard, the key calls in order, and the approval's restore token handed on and used again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/portal/remote_desktop.h"
#include "support/portal_stand_in.h"

namespace corvane::test {
namespace {

// Fixture whose tests run against a private bus of their own, since gtest builds a new fixture
// object per test. Tokens handed to the keyboard's callback pile up in kept, so a test can check
// both their value and how often one came.
class RemoteDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Qt keeps referring to argc and argv for as long as the application object lives, hence
        // the static storage. The object is made once per process and not deleted.
        static int argc = 1;
        static char name[] = "remote_desktop_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start"; }
    // Qt looks connections up by name, and connecting under a name still in use gives back the old
    // connection whatever the address. Dropping it here lets the next test's client() reach that
    // test's own bus.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("client")); }

    QDBusConnection client() {
        return QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"));
    }

    // The token callback writes to this fixture, so the keyboard must not outlive it. No settle
    // delay is wanted here, and one timeout serves both calls and approval, so a test can shorten
    // both waits at once.
    std::unique_ptr<RemoteDesktopKeyboard> keyboard(
        const std::string& token, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        RemoteDesktopKeyboard::Options options;
        options.settle_delay = std::chrono::milliseconds(0);
        options.call_timeout = timeout;
        options.approval_timeout = timeout;
        return std::make_unique<RemoteDesktopKeyboard>(
            client(), token, [this](const std::string& kept_token) { kept.push_back(kept_token); }, options);
    }

    // The remote desktop calls as "Method" or "press 65507" / "release 118".
    static std::vector<std::string> remote_calls(const PortalStandIn& portal) {
        std::vector<std::string> calls;
        for (const PortalStandIn::Call& call : portal.calls()) {
            if (call.interface != QLatin1String("org.freedesktop.portal.RemoteDesktop")) continue;
            if (call.method == QLatin1String("NotifyKeyboardKeysym")) {
                // The session, the keysym, the state.
                calls.push_back((call.values.value(2).toUInt() ? "press " : "release ") +
                                std::to_string(call.values.value(1).toInt()));
            } else {
                calls.push_back(call.method.toStdString());
            }
        }
        return calls;
    }

    PrivateBus bus;
    std::vector<std::string> kept;
};

const std::string kCtrl = std::to_string(XK_Control_L);
const std::string kV = std::to_string(XK_v);

TEST_F(RemoteDesktop, FirstPasteOpensAKeyboardSessionAndSendsTheChordInOrder) {
    PortalStandIn portal(bus.address(), {});
    ASSERT_TRUE(portal.registered());
    const auto paste = keyboard("");
    paste->send("ctrl+v");
    EXPECT_EQ(remote_calls(portal),
              (std::vector<std::string>{"CreateSession", "SelectDevices", "Start", "press " + kCtrl,
                                        "press " + kV, "release " + kV, "release " + kCtrl}));
    const std::vector<PortalStandIn::Call> selected = portal.calls_of(QStringLiteral("SelectDevices"));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].options.value(QStringLiteral("types")).toUInt(), 1u) << "keyboard only";
    EXPECT_EQ(selected[0].options.value(QStringLiteral("persist_mode")).toUInt(), 2u) << "kept until revoked";
    // Without a kept token the option has to be absent, not sent as an empty string.
    EXPECT_FALSE(selected[0].options.contains(QStringLiteral("restore_token")));
    EXPECT_EQ(kept, std::vector<std::string>{"restore-1"});

    // The session stays: the next paste asks nothing more.
    paste->send("ctrl+shift+v");
    // Thirteen calls are three to open the session, four for ctrl+v and six for ctrl+shift+v.
    // Skipping the first seven leaves the second chord, and a second CreateSession would break the
    // count.
    const std::vector<std::string> calls = remote_calls(portal);
    ASSERT_EQ(calls.size(), 13u);
    // Modifiers go down in the order written and come up in reverse, so v is pressed and released
    // while both are held.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 7, calls.end()),
              (std::vector<std::string>{"press " + kCtrl, "press " + std::to_string(XK_Shift_L),
                                        "press " + kV, "release " + kV,
                                        "release " + std::to_string(XK_Shift_L), "release " + kCtrl}));
    EXPECT_EQ(kept.size(), 1u) << "the same token was handed on again";
}

TEST_F(RemoteDesktop, KeptTokenIsOfferedAndANewOneReplacesIt) {
    PortalStandIn::Options options;
    // Differs from the token offered below, so the check on kept can tell a new token from the old
    // one echoed back.
    options.start_token = QStringLiteral("restore-2");
    PortalStandIn portal(bus.address(), options);
    ASSERT_TRUE(portal.registered());
    keyboard("restore-1")->send("ctrl+v");
    const std::vector<PortalStandIn::Call> selected = portal.calls_of(QStringLiteral("SelectDevices"));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].options.value(QStringLiteral("restore_token")).toString(),
              QStringLiteral("restore-1"));
    EXPECT_EQ(kept, std::vector<std::string>{"restore-2"});
}

TEST_F(RemoteDesktop, RefusalsAndAMissingPortalThrowAndPressNothing) {
    struct Case {
        const char* name;
        bool portal;
        bool remote_desktop;
        uint start_response;
        bool answers;
        const char* message_part;
    };
    // A start_response of 1 or 2 must give the same message. Where answers is false, the failure
    // comes from CreateSession, before Start is reached, so its start_response of 0 plays no part.
    const Case cases[] = {
        {"user declines", true, true, 1, true, "keyboard control was not allowed"},
        {"desktop refuses", true, true, 2, true, "keyboard control was not allowed"},
        {"portal never answers", true, true, 0, false, "did not answer CreateSession in time"},
        {"portal without remote desktop", true, false, 0, true, "not available"},
        {"no portal on the bus", false, false, 0, true, "not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kept.clear();
        PortalStandIn::Options options;
        options.remote_desktop = c.remote_desktop;
        options.start_response = c.start_response;
        options.answers = c.answers;
        std::unique_ptr<PortalStandIn> portal;
        if (c.portal) portal = std::make_unique<PortalStandIn>(bus.address(), options);
        // Being offered depends on the interface being there, not on consent: the declining and
        // the silent portal still count as offering it.
        EXPECT_EQ(RemoteDesktopKeyboard::offered(client()), c.remote_desktop);
        try {
            // Half a second keeps the silent case short, where the default would wait five.
            keyboard("", std::chrono::milliseconds(500))->send("ctrl+v");
            ADD_FAILURE() << "send() claimed a paste";
        } catch (const KeyboardError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
        if (portal) {
            EXPECT_TRUE(portal->calls_of(QStringLiteral("NotifyKeyboardKeysym")).empty());
        }
        EXPECT_TRUE(kept.empty());
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
}

}  // namespace
}  // namespace corvane::test
