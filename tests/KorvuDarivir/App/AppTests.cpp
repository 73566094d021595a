// The program's parts in one process on the offscreen platform: the application delegate,
// the two windows' views, the updater against a loopback feed and the icon renderer.
#include "KorvuDarivir/App/AppDelegate.h"
#include "KorvuDarivir/App/IconRenderer.h"
#include "KorvuDarivir/App/LoginItem.h"
#include "KorvuDarivir/App/UpdateWindow.h"
#include "KorvuDarivir/App/Updater.h"
#include "KorvuDarivir/Store/AppModel.h"
#include "KorvuDarivir/Store/Settings.h"
#include "KorvuDarivir/Store/Vocabulary.h"
#include "KorvuDarivir/Windows/ApiKeyEditor.h"
#include "KorvuDarivir/Windows/Form.h"
#include "KorvuDarivir/Windows/OnboardingView.h"
#include "KorvuDarivir/Windows/SettingsView.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Session/SessionEvents.h"
#include "Platform/UI/DesktopNotifications.h"

#include "fakes/FakeKeyStore.h"
#include "support/DesktopBus.h"
#include "support/QtWait.h"
#include "support/TempDir.h"
#include "support/QtPrinters.h"
#include "support/TestHttpServer.h"

#include <QComboBox>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>

namespace korvu {
namespace {

using testsupport::spinUntil;

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// Answers from any thread: the grant poll asks off the main thread.
class FakePermissions : public PermissionSystem {
public:
    std::atomic<bool> trusted{false};
    MicrophoneAuthorization microphoneAuthorization() override { return MicrophoneAuthorization::authorized; }
    void requestMicrophoneAccess(std::function<void(bool)> answer) override { answer(true); }
    bool isAccessibilityTrusted() override { return trusted; }
    void promptForAccessibility() override {}
    bool openPane(PrivacyPane) override { return true; }
    bool isWaylandSession() override { return false; }
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults().removeAllStoredValues();
        AppModel::shared().setAccessibilityGranted(false);
    }
    void onboarded() { defaults().set(Settings::onboardingCompletedKey, true); }

    AppDelegate::Parts parts(bool tray = true)
    {
        AppDelegate::Parts p;
        p.installHotkeys = [this] { steps.push_back("hotkeys"); };
        p.startVocabularyCapture = [this] { steps.push_back("capture"); };
        p.startController = [this] { steps.push_back("controller"); };
        p.updatePanel = [this] { ++panelUpdates; };
        p.cancelRecording = [this] { steps.push_back("cancel"); };
        p.makeStatusItem = [this](std::function<void()> cancel, std::function<void()> quit) {
            steps.push_back(updater.isStarted() ? "statusItem after updater" : "statusItem");
            cancelAction = std::move(cancel);
            quitAction = std::move(quit);
            return std::make_shared<int>(0);
        };
        p.trayAvailable = [tray] { return tray; };
        p.updater = &updater;
        p.permissions = &permissions;
        p.terminate = [this] { ++terminations; };
        p.watchSession = false;
        p.notifications = notifications;
        return p;
    }

    // The desktop's notifications as the session bus has them now.
    void askForNotifications()
    {
        notifications = std::make_shared<platform::DesktopNotifications>();
        ASSERT_TRUE(spinUntil([this] { return notifications->answered(); }));
    }

    std::vector<std::string> steps;
    int panelUpdates = 0;
    int terminations = 0;
    std::function<void()> cancelAction, quitAction;
    Updater updater{{}};
    FakePermissions permissions;
    std::shared_ptr<platform::DesktopNotifications> notifications;
};

TEST_F(AppDelegateTest, FirstLaunchWiresThePartsInOrderAndOpensTheOnboarding)
{
    AppDelegate delegate(parts());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(steps, (std::vector<std::string>{"hotkeys", "capture", "controller", "statusItem"}));
    EXPECT_TRUE(updater.isStarted());
    ASSERT_TRUE(delegate.onboardingWindow());
    EXPECT_FALSE(delegate.settingsWindow());
    EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::regular);
    ASSERT_TRUE(spinUntil([&] { return delegate.onboardingWindow()->isVisible(); }));

    // The model's actions reach the delegate; a second opening shows the same window.
    HostWindow* onboarding = delegate.onboardingWindow();
    AppModel::shared().openOnboarding();
    EXPECT_EQ(delegate.onboardingWindow(), onboarding);
    AppModel::shared().openSettings();
    HostWindow* settings = delegate.settingsWindow();
    ASSERT_TRUE(settings);
    delegate.openSettings();
    EXPECT_EQ(delegate.settingsWindow(), settings);

    // One of two closed keeps the regular policy; the last one returns to accessory.
    onboarding->close();
    EXPECT_FALSE(delegate.onboardingWindow());
    EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::regular);
    settings->close();
    EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::accessory);

    cancelAction();
    EXPECT_EQ(steps.back(), "cancel");
    EXPECT_EQ(terminations, 0);
    quitAction();
    EXPECT_TRUE(delegate.quitRequested());
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateTest, OnlyExplicitQuitsRelaunchPowerOffAndTheSessionsEndTerminate)
{
    const std::pair<std::string, bool> cases[] = {{"Ctrl+Q", false},   {"quit item", true}, {"relaunch", true}, {"power-off", true},
                                                  {"session end", true}, {"SIGTERM", true},  {"SIGHUP", true}};
    for (const auto& [event, ends] : cases) {
        SCOPED_TRACE(event);
        onboarded();
        terminations = 0;
        auto p = parts();
        p.watchSession = true;
        AppDelegate delegate(std::move(p));
        delegate.applicationDidFinishLaunching();
        delegate.openSettings();
        delegate.openOnboarding();
        auto* session = delegate.findChild<platform::SessionEvents*>();
        ASSERT_NE(session, nullptr);
        QAction *ctrlQ = nullptr, *quitItem = nullptr;  // in each window's own menus
        for (QAction* top : delegate.settingsWindow()->menuBar()->actions()) {
            for (QAction* item : top->menu()->actions()) {
                if (item->shortcut() == QKeySequence(Qt::ControlModifier | Qt::Key_Q)) ctrlQ = item;
                if (item->text() == "KORVU Darivir ganz beenden") quitItem = item;
            }
        }
        ASSERT_TRUE(ctrlQ && quitItem);
        if (event == "Ctrl+Q") ctrlQ->trigger();
        if (event == "quit item") quitItem->trigger();
        if (event == "relaunch") updater.onWillRelaunch();
        if (event == "power-off") emit session->powerOff();
        if (event == "relaunch" || event == "power-off") delegate.requestTermination(TerminationReason::userRequest);
        if (event == "session end") emit session->sessionEnding();
        if (event.starts_with("SIG")) {
            const int number = event == "SIGTERM" ? SIGTERM : SIGHUP;
            std::raise(number);
            ASSERT_TRUE(spinUntil([&] { return terminations > 0; }));
            EXPECT_EQ(session->lastSignal(), number);
        }
        EXPECT_EQ(terminations, ends ? 1 : 0);
        if (!ends) {
            EXPECT_FALSE(delegate.settingsWindow() || delegate.onboardingWindow());
            EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::accessory);
            EXPECT_FALSE(delegate.shouldTerminate(TerminationReason::userRequest)) << "a refusal is not remembered as consent";
        }
    }
}

TEST_F(AppDelegateTest, WithoutATrayTheSettingsOpenAndTheGrantIsPolled)
{
    onboarded();
    {
        AppDelegate withTray(parts(/*tray=*/true));
        withTray.applicationDidFinishLaunching();
        EXPECT_FALSE(withTray.settingsWindow());
    }
    AppDelegate delegate(parts(/*tray=*/false));
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.settingsWindow());
    EXPECT_FALSE(delegate.onboardingWindow());

    // A grant given while the application runs shows within a poll or two and re-places
    // the button once; a settings write re-places it too.
    panelUpdates = 0;
    permissions.trusted = true;
    ASSERT_TRUE(spinUntil([] { return AppModel::shared().accessibilityGranted(); }));
    EXPECT_EQ(panelUpdates, 1);
    defaults().set(Settings::showFloatingButtonKey, false);
    EXPECT_EQ(panelUpdates, 2);
}

// Without a tray nothing of the application would be in sight once its last window
// closed: the first time a notification says that it runs on and how to come back;
// without a notification server, and after that one notice, the settings window stays,
// minimised. With a tray the windows simply close.
TEST_F(AppDelegateTest, WithoutATrayTheLastWindowLeavesAWayBack)
{
    onboarded();
    const auto closeAndSettle = [](HostWindow* window) {
        window->close();
        QCoreApplication::processEvents();
    };
    {
        SCOPED_TRACE("no notification server");
        askForNotifications();
        ASSERT_FALSE(notifications->serverAvailable())
            << "this session bus runs or starts a notification server: pid "
            << QDBusConnection::sessionBus().interface()->servicePid(platform::DesktopNotifications::service).value();
        AppDelegate delegate(parts(/*tray=*/false));
        delegate.applicationDidFinishLaunching();
        HostWindow* settings = delegate.settingsWindow();
        ASSERT_TRUE(settings);
        ASSERT_TRUE(spinUntil([&] { return settings->isVisible(); }));
        closeAndSettle(settings);
        EXPECT_EQ(delegate.settingsWindow(), settings);
        EXPECT_TRUE(settings->isMinimized());
        // Ctrl+Q keeps it too; the onboarding, finished, leaves the settings behind.
        settings->showNormal();
        delegate.requestTermination(TerminationReason::userRequest);
        EXPECT_EQ(delegate.settingsWindow(), settings);
        EXPECT_TRUE(settings->isMinimized());
        EXPECT_EQ(terminations, 0);
        delegate.openOnboarding();
        closeAndSettle(delegate.onboardingWindow());
        EXPECT_FALSE(delegate.onboardingWindow());
        EXPECT_EQ(delegate.settingsWindow(), settings);
        // The explicit quit still ends it.
        delegate.quitFromMenu();
        EXPECT_EQ(terminations, 1);
    }
    {
        SCOPED_TRACE("a notification server");
        const testsupport::OnTheBus<testsupport::NotificationServer> server;
        ASSERT_TRUE(server.registered());
        askForNotifications();
        ASSERT_TRUE(spinUntil([&] { return notifications->serverAvailable(); }));
        AppDelegate delegate(parts(/*tray=*/false));
        delegate.applicationDidFinishLaunching();
        // The onboarding, finished with the settings closed, is the last window.
        delegate.openOnboarding();
        closeAndSettle(delegate.settingsWindow());
        closeAndSettle(delegate.onboardingWindow());
        EXPECT_FALSE(delegate.settingsWindow());
        ASSERT_TRUE(spinUntil([&] { return server->shown().size() == 1; }));
        EXPECT_EQ(server->shown().front().summary, QString::fromUtf8(AppDelegate::runningOnTitle));
        EXPECT_EQ(server->shown().front().body, QString::fromUtf8(AppDelegate::runningOnDetail));
        EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::accessory);
        // Said once: after that the settings stay, minimised.
        delegate.openSettings();
        HostWindow* settings = delegate.settingsWindow();
        ASSERT_TRUE(spinUntil([&] { return settings->isVisible(); }));
        closeAndSettle(settings);
        EXPECT_EQ(delegate.settingsWindow(), settings);
        EXPECT_TRUE(settings->isMinimized());
        EXPECT_EQ(server->shown().size(), 1);
    }
    {
        SCOPED_TRACE("a tray");
        const testsupport::OnTheBus<testsupport::NotificationServer> server;
        askForNotifications();
        AppDelegate delegate(parts(/*tray=*/true));
        delegate.applicationDidFinishLaunching();
        delegate.openSettings();
        closeAndSettle(delegate.settingsWindow());
        EXPECT_FALSE(delegate.settingsWindow());
        QCoreApplication::processEvents();
        EXPECT_TRUE(server->shown().isEmpty());
    }
}

// The drop-downs of the windows wear the fields' frame: one rounded line around the whole
// field, none around the arrow, which sits on the field's own colour.
TEST(SettingsWindowTest, DropDownsHaveOneFrameAroundTheWholeField)
{
    QWidget root;
    root.setObjectName(QStringLiteral("settings"));
    auto* choice = new QComboBox(&root);
    choice->addItems({QStringLiteral("Deutsch"), QStringLiteral("Englisch")});
    choice->setGeometry(10, 10, 200, 30);
    form::applyTheme(&root);
    root.resize(220, 50);
    QImage image(root.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    root.render(&image);
    // The arrow's area: the right 24 points of the field, up to its rounded frame (which
    // is the pale field line, at x 209 and y 39).
    int dark = 0, arrow = 0;
    for (int x = 2 * 186; x < 2 * 208; ++x) {
        for (int y = 2 * 13; y < 2 * 39; ++y) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.lightness() < 90) ++dark;         // a frame line of the base style
            if (pixel.lightness() < 215) ++arrow;       // the arrow, grey on the field's white
        }
    }
    EXPECT_EQ(dark, 0) << "a frame around the arrow";

    EXPECT_GT(arrow, 10) << "no arrow";
}

// "2 Begriffe hinzugefügt." speaks of the last addition; once the list changes otherwise
// (a term removed, a word from the shortcut) it is gone.
TEST(SettingsWindowTest, TheVocabularyCountClearsWhenTheListChanges)
{
    defaults().removeAllStoredValues();
    SettingsView view;
    QLineEdit* input = nullptr;
    for (QLineEdit* edit : view.findChildren<QLineEdit*>()) {
        if (edit->placeholderText().startsWith(QStringLiteral("Namen oder Begriffe"))) input = edit;
    }
    ASSERT_NE(input, nullptr);
    const auto counted = [&view] {
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text().contains(QStringLiteral("hinzugefügt"))) return label->text();
        }
        return QString();
    };
    const auto add = [&](const QString& terms) {
        input->setText(terms);
        emit input->returnPressed();
        QCoreApplication::processEvents();
    };
    add(QStringLiteral("Alpha, Beta"));
    EXPECT_EQ(counted(), QStringLiteral("2 Begriffe hinzugefügt."));
    EXPECT_EQ(Vocabulary::terms(), QStringList({"Alpha", "Beta"}));
    Vocabulary::remove(QStringLiteral("Alpha"));
    QCoreApplication::processEvents();
    EXPECT_EQ(counted(), QString());

    add(QStringLiteral("Gamma"));
    EXPECT_EQ(counted(), QStringLiteral("1 Begriff hinzugefügt."));
    Vocabulary::add(QStringLiteral("Delta"));  // as the word shortcut does
    QCoreApplication::processEvents();
    EXPECT_EQ(counted(), QString());
}

TEST(SettingsWindowTest, TheTabFollowsTheStoredKeyBothWays)
{
    defaults().removeAllStoredValues();
    EXPECT_EQ(SettingsView().tab(), SettingsTab::dictation);
    EXPECT_FALSE(defaults().hasStoredValue(Settings::settingsTabKey)) << "opening writes nothing";
    defaults().set(Settings::settingsTabKey, "unbekannt");
    EXPECT_EQ(SettingsView().tab(), SettingsTab::dictation);

    defaults().set(Settings::settingsTabKey, "history");
    SettingsView view;
    EXPECT_EQ(view.tab(), SettingsTab::history);
    defaults().set(Settings::settingsTabKey, "system");
    EXPECT_EQ(view.tab(), SettingsTab::system) << "the open view follows the key";
    view.tabs()->setCurrentIndex(1);
    EXPECT_EQ(defaults().string(Settings::settingsTabKey), "cleanup") << "the user's choice is stored";
}

TEST(SettingsWindowTest, TheApiKeyIsStoredTrimmedCheckedAndNeverShownWhole)
{
    const QString key = QStringLiteral("sk-ant-api03-geheim-geheim-WXYZ");
    fakes::FakeKeyStore keys;
    keys.values[Keychain::Account::anthropicAPIKey] = key;
    SettingsView view(keys);
    ApiKeyEditor& editor = *view.keyEditor();
    ASSERT_TRUE(spinUntil([&] { return editor.status().startsWith("Gespeichert"); }));
    EXPECT_EQ(editor.status(), "Gespeichert: sk-ant-…WXYZ");

    QStringList checked;
    editor.validateKey = [&checked](const QString& candidate) -> std::optional<QString> {
        checked << candidate;
        return QStringLiteral("Der Key wurde abgelehnt.");
    };
    const QString replacement = QStringLiteral("sk-ant-api03-neu-neu-neu-ABCD");
    editor.field()->setText("  " + replacement + "\n");
    editor.save();
    ASSERT_TRUE(spinUntil([&] { return editor.status().contains("Prüfung"); }));
    EXPECT_EQ(keys.values[Keychain::Account::anthropicAPIKey], replacement) << "stored even when the check refuses";
    EXPECT_EQ(checked, QStringList{replacement});
    EXPECT_EQ(editor.status(), "Gespeichert: sk-ant-…ABCD – Prüfung: Der Key wurde abgelehnt.");
    EXPECT_TRUE(editor.field()->text().isEmpty());
    EXPECT_EQ(ApiKeyEditor::masked("kurz"), "••••");
}

TEST(SettingsWindowTest, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    const QString program = QStringLiteral("/opt/Korvu \"Test\"/korvu-darivir");
    ASSERT_TRUE(LoginItem::setEnabled(true, program));
    EXPECT_TRUE(LoginItem::isEnabled());
    QFile entry(LoginItem::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains(R"(Exec="/opt/Korvu \\"Test\\"/korvu-darivir")"));
    ASSERT_TRUE(LoginItem::setEnabled(false));
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_FALSE(QFile::exists(LoginItem::entryPath()));
}

TEST(OnboardingTest, StartsAtTheWelcomeForABadStepFinishesOnceAndLeavesNoSinkBehind)
{
    defaults().removeAllStoredValues();
    for (const int bad : {-1, OnboardingView::stepCount}) EXPECT_EQ(OnboardingView(bad, {}).step(), OnboardingView::welcome);
    int finishes = 0;
    OnboardingView finished(OnboardingView::cleanup, [&] { finishes += defaults().boolean(Settings::onboardingCompletedKey) ? 1 : 100; });
    finished.complete();
    finished.complete();
    EXPECT_EQ(finishes, 1) << "once, after storing";

    std::vector<bool> sinks;  // what the model was asked to set: true for a sink, false for none
    AppModel::shared().installSetInternalSink([&](AppModel::Sink sink) { sinks.push_back(bool(sink)); });
    {
        OnboardingView view(OnboardingView::test, {});
        view.show();
        view.goTo(OnboardingView::cleanup);
        view.goTo(OnboardingView::test);
        view.close();  // the window closes during the test step
        EXPECT_EQ(sinks, (std::vector<bool>{true, false, true, false}));
    }
    EXPECT_EQ(sinks.size(), 4u) << "nothing more once the view is gone";
    AppModel::shared().installSetInternalSink({});
}

TEST(UpdaterTest, ComparesVersionsAsNumbersWithPreReleasesFirst)
{
    const std::tuple<const char*, const char*, int> cases[] = {
        {"1.10", "1.9", 1}, {"1.2", "1.2.0", 0}, {"0.1.0", "0.1.1", -1}, {"2", "1.99.99", 1},
        {"1.2b1", "1.2", -1}, {"1.2b2", "1.2b1", 1}, {"1.0.1", "1.0b", 1}, {"v1.3", "1.3", 0},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(Updater::compareVersions(a, b), order) << a << " vs " << b;
        EXPECT_EQ(Updater::compareVersions(b, a), -order) << b << " vs " << a;
    }
}

std::string feedWith(const std::string& items)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>)"
           R"(<rss version="2.0" xmlns:sparkle="urn:test:sparkle"><channel><title>KORVU Darivir</title>)"
           + items + "</channel></rss>";
}

std::string item(const std::string& version, const std::string& notes, const std::string& url)
{
    return "<item><title>Version " + version + "</title><sparkle:version>99</sparkle:version>"
           + "<sparkle:shortVersionString>" + version + "</sparkle:shortVersionString>"
           + "<description><![CDATA[<p>" + notes + "</p>]]></description>" + R"(<enclosure url=")" + url
           + R"(" length="1" type="application/octet-stream"/></item>)";
}

// One check of a loopback feed, manual or scheduled; what the user ends up seeing.
TEST(UpdaterTest, ChecksTheFeedAndShowsWhatItFound)
{
    using Kind = UpdateResult::Kind;
    const std::string newer = feedWith(item("1.4.0", "Schneller", "https://example.invalid/1.4.tar.gz")
                                       + item("1.10.0", "Neu &amp; besser</p><ul><li>Eins</li><li>Zwei<ol><li>Drei</li></ol></li></ul><p>Ende",
                                              "https://example.invalid/1.10.tar.gz")
                                       + item("0.9", "Alt", "file:///etc/passwd"));
    const std::string same = feedWith(item("1.2.0", "Gleich", "https://example.invalid/a"));
    // Name, the feed (empty: the server is gone before the check), automatic, outcome, window shown.
    const std::tuple<const char*, std::string, bool, Kind, bool> cases[] = {
        {"newer", newer, false, Kind::updateAvailable, true},
        {"same", same, false, Kind::upToDate, true},
        {"malformed", "<rss><channel><item><title>kaputt", false, Kind::failed, true},
        {"no rss", "<html>Nicht gefunden</html>", false, Kind::failed, true},
        {"unreachable", "", false, Kind::failed, true},
        {"too large to read", feedWith(std::string(3 << 20, ' ')), false, Kind::failed, true},
        {"scheduled newer", newer, true, Kind::updateAvailable, true},
        {"scheduled same", same, true, Kind::upToDate, false},
        {"scheduled unreachable", "", true, Kind::failed, false},
    };
    for (const auto& [name, body, automatic, kind, windowShown] : cases) {
        SCOPED_TRACE(name);
        defaults().removeAllStoredValues();
        auto server = std::make_unique<testsupport::TestHttpServer>(
            [body](const testsupport::HttpRequest&, testsupport::HttpResponder& responder) {
                responder.respond(200, {{"Content-Type", "application/rss+xml"}}, body);
            });
        const QUrl feed(QString::fromStdString(server->baseUrl() + "/appcast.xml"));
        if (body.empty()) server.reset();  // nobody listens at that port any more
        Updater updater({.feed = feed, .currentVersion = "1.2", .firstCheckDelay = std::chrono::milliseconds(0)});
        int finished = 0;
        QObject::connect(&updater, &Updater::checkFinished, [&finished] { ++finished; });
        if (automatic) {
            updater.start();
        } else {
            updater.checkForUpdates();
            ASSERT_NE(updater.window(), nullptr);
            EXPECT_TRUE(updater.window()->isBusy()) << "a manual check shows its progress";
        }
        ASSERT_TRUE(spinUntil([&] { return finished > 0; }));
        const UpdateResult result = updater.lastResult();
        if (updater.window()) {
            // In the middle of the screen, not in its corner (within what a window frame
            // may add on one side).
            const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
            EXPECT_LE((updater.window()->frameGeometry().center() - middle).manhattanLength(), 10);
        }
        EXPECT_EQ(result.kind, kind);
        const UpdateWindow* window = updater.window();
        EXPECT_EQ(window && window->isVisible(), windowShown);
        EXPECT_FALSE(window && window->isBusy());
        if (kind == Kind::updateAvailable) {
            EXPECT_EQ(result.item.version, "1.10.0");
            // The lists keep their marks.
            EXPECT_EQ(result.item.notes, "Neu & besser\n• Eins\n• Zwei\n  1. Drei\nEnde");
            EXPECT_EQ(result.item.download, QUrl("https://example.invalid/1.10.tar.gz"));
            EXPECT_TRUE(window->headline().contains("1.10.0"));
        }
        if (kind == Kind::failed) {
            EXPECT_FALSE(result.message.isEmpty());
            if (window) { EXPECT_EQ(window->detail(), result.message); }
        }
    }
}

TEST(UpdaterTest, WithoutAFeedPointsToThePackageManagerAndNeverSchedules)
{
    defaults().removeAllStoredValues();
    Updater updater({});
    updater.setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(Updater({}).automaticallyChecksForUpdates()) << "the switch is stored, not kept in the object";
    updater.start();
    updater.checkForUpdates();
    ASSERT_NE(updater.window(), nullptr);
    EXPECT_EQ(updater.lastResult().kind, UpdateResult::Kind::noFeed);
    EXPECT_EQ(updater.window()->headline(), "Updates kommen über die Paketverwaltung.");
}

TEST(IconRendererTest, WritesTenImagesWithTheArtworkInsetAndAShadowBelow)
{
    const testsupport::TempDir temp;
    // A square of solid red filling the whole canvas: the artwork's place and its shadow
    // can be read off the pixels.
    const QString svg = QString::fromStdString((temp / "square.svg").string());
    std::ofstream(svg.toStdString()) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"
                                        R"(<rect width="64" height="64" fill="#ff0000"/></svg>)";
    const QString folder = QString::fromStdString((temp / "new" / "set").string());
    ASSERT_TRUE(IconRenderer::render(folder, svg));

    for (const int size : IconRenderer::sizes) {
        for (const int scale : {1, 2}) {
            const QString name = IconRenderer::fileName(size, scale);
            SCOPED_TRACE(name.toStdString());
            const QImage image(folder + "/" + name);
            ASSERT_FALSE(image.isNull());
            const int px = size * scale;
            ASSERT_EQ(image.size(), QSize(px, px));
            if (px < 128) continue;
            const double s = px / 1024.0;
            auto alphaAt = [&](double x, double y) { return qAlpha(image.pixel(int(x * s), int(y * s))); };
            EXPECT_EQ(image.pixelColor(int(512 * s), int(512 * s)), QColor(255, 0, 0));
            EXPECT_EQ(alphaAt(1020, 1020), 0) << "corners stay transparent";
            // It falls downward: more shadow below the square than above it.
            EXPECT_GT(alphaAt(512, 940), alphaAt(512, 84) + 5);
        }
    }
    const QString untouched = QString::fromStdString((temp / "never").string());
    EXPECT_FALSE(IconRenderer::render(untouched, QString::fromStdString((temp / "missing.svg").string())));
    EXPECT_FALSE(QFile::exists(untouched)) << "an unreadable SVG creates no folder";
}

}  // namespace
}  // namespace korvu
