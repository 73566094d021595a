// The program's parts in one process on the offscreen platform: the application delegate,
// the two windows' views, the updater against a loopback feed and the icon renderer.
#include "KorvuDarivir/App/AppDelegate.h"
#include "KorvuDarivir/Store/FailureText.h"
#include "KorvuDarivir/App/HostWindow.h"
#include "KorvuDarivir/App/IconRenderer.h"
#include "KorvuDarivir/App/QtTranslations.h"
#include "KorvuDarivir/App/LoginItem.h"
#include "KorvuDarivir/App/UpdateWindow.h"
#include "KorvuDarivir/App/Updater.h"
#include "KorvuDarivir/Dictation/Transcriber.h"
#include "KorvuDarivir/Store/AppModel.h"
#include "KorvuDarivir/Store/Settings.h"
#include "KorvuDarivir/Store/Vocabulary.h"
#include "KorvuDarivir/UI/BrandToggle.h"
#include "KorvuDarivir/Windows/AccessibilityGrant.h"
#include "KorvuDarivir/Windows/ApiKeyEditor.h"
#include "KorvuDarivir/Windows/MicrophonePicker.h"
#include "KorvuDarivir/Windows/ModelCard.h"
#include "KorvuDarivir/Windows/Form.h"
#include "KorvuDarivir/Windows/OnboardingView.h"
#include "KorvuDarivir/Windows/SettingsView.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Session/SessionEvents.h"
#include "Platform/UI/DesktopNotifications.h"
#include "BexmorCore/External/Hub/Downloader.h"
#include "BexmorCore/External/Hub/HubErrors.h"
#include "Vocarion/Utilities/DarivirError.h"
#include "fakes/FakeKeyStore.h"
#include "fakes/FakePermissionSystem.h"
#include "support/DesktopBus.h"
#include "support/QtWait.h"
#include "support/ShownText.h"
#include "support/TempDir.h"
#include "support/QtPrinters.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace korvu {
namespace {

using testsupport::spinUntil;

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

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
    fakes::FakePermissionSystem permissions;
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

// Opening a window that exists brings the same window back whole, whether it was
// minimised or hidden with the application.
TEST_F(AppDelegateTest, OpeningAWindowThatExistsBringsItBackWhole)
{
    AppDelegate delegate(parts());
    delegate.applicationDidFinishLaunching();
    delegate.openSettings();
    const std::pair<const char*, std::function<void()>> openings[] = {
        {"onboarding", [&] { delegate.openOnboarding(); }},
        {"settings", [&] { delegate.openSettings(); }},
    };
    for (const auto& [name, open] : openings) {
        SCOPED_TRACE(name);
        HostWindow* window = std::string(name) == "onboarding" ? delegate.onboardingWindow() : delegate.settingsWindow();
        ASSERT_TRUE(window);
        const auto whole = [&] { return window->isVisible() && !window->isMinimized(); };
        open();
        ASSERT_TRUE(spinUntil(whole));
        window->showMinimized();
        ASSERT_TRUE(window->isMinimized());
        open();
        EXPECT_TRUE(spinUntil(whole)) << "a minimised window comes back";
        // "KORVU Darivir ausblenden" hides every window; opening shows it again.
        delegate.mainMenu()->actions().front()->menu()->actions().at(2)->trigger();
        ASSERT_FALSE(window->isVisible());
        open();
        EXPECT_TRUE(spinUntil(whole)) << "a hidden window comes back";
        EXPECT_EQ(std::string(name) == "onboarding" ? delegate.onboardingWindow() : delegate.settingsWindow(), window);
    }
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

// A damaged file set aside at start is named once: beside the pointer, or on the history
// page when the settings window opens at start; a start without one says nothing.
TEST_F(AppDelegateTest, FilesSetAsideAtStartAreNamedOnce)
{
    const QString home = QDir::homePath();
    const QStringList files{home + "/.local/share/KORVU Darivir/Verlauf.json.defekt",
                            home + "/.config/KORVU Darivir/vocabulary.json.defekt", "/srv/settings.json.defekt"};
    const Hint one{HintKind::warning, "Beschädigte Datei beiseitegelegt",
                   "Aufbewahrt als ~/.local/share/KORVU Darivir/Verlauf.json.defekt"};
    const Hint three{HintKind::warning, "Beschädigte Dateien beiseitegelegt",
                     "Aufbewahrt als ~/.local/share/KORVU Darivir/Verlauf.json.defekt, "
                     "~/.config/KORVU Darivir/vocabulary.json.defekt und /srv/settings.json.defekt"};
    struct Case {
        const char* what;
        QStringList setAside;
        bool tray;
        std::vector<Hint> hints;
        QString page;
    };
    const Case cases[] = {
        {"nothing set aside", {}, false, {}, ""},
        {"one file, tray", files.mid(0, 1), true, {one}, ""},
        {"three files, tray", files, true, {three}, ""},
        {"one file, the settings open", files.mid(0, 1), false, {}, one.title + ". " + *one.detail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onboarded();
        defaults().removeObject(Settings::settingsTabKey);
        int asked = 0;
        std::vector<Hint> hints;
        auto p = parts(c.tray);
        p.filesSetAside = [&] {
            ++asked;
            return c.setAside;
        };
        p.showHint = [&](const Hint& hint) { hints.push_back(hint); };
        AppDelegate delegate(std::move(p));
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(hints, c.hints);
        if (delegate.settingsWindow()) {
            auto* view = qobject_cast<SettingsView*>(delegate.settingsWindow()->content());
            ASSERT_TRUE(view);
            EXPECT_EQ(view->notice()->isVisibleTo(view), !c.page.isEmpty());
            EXPECT_EQ(view->notice()->text(), c.page);
            EXPECT_EQ(view->tab(), c.page.isEmpty() ? SettingsTab::dictation : SettingsTab::history);
            continue;
        }
        // A settings window opened later, after the hint, says nothing more.
        delegate.openSettings();
        ASSERT_TRUE(delegate.settingsWindow());
        auto* later = qobject_cast<SettingsView*>(delegate.settingsWindow()->content());
        ASSERT_TRUE(later);
        EXPECT_FALSE(later->notice()->isVisibleTo(later));
        EXPECT_EQ(later->tab(), SettingsTab::dictation);
    }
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
    SettingsView view({});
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

// A folder where the settings file belongs: the window's add says why nothing was stored
// and keeps the input; a term too long in UTF-16 units is not added; once the folder is
// gone the next add stores everything. The delegate tells a failed settings write once per
// run of failures, and leaves the vocabulary's failures to its writers.
TEST_F(AppDelegateTest, AFailedSettingsWriteIsToldOnceAndTheVocabularyAddSaysWhy)
{
    onboarded();
    const std::filesystem::path file = defaults().filePath().toStdString();
    const auto block = [&] {
        std::filesystem::remove(file);
        std::filesystem::create_directories(file / "inhalt");
    };
    const auto clear = [&] { std::filesystem::remove_all(file); };
    std::vector<Hint> hints;
    auto p = parts();
    p.showHint = [&](const Hint& hint) { hints.push_back(hint); };
    AppDelegate delegate(std::move(p));
    delegate.applicationDidFinishLaunching();

    block();
    defaults().set(Settings::holdToTalkKey, true);
    defaults().set(Settings::movableButtonKey, true);
    ASSERT_EQ(hints.size(), 1u) << "told once, not at every click";
    EXPECT_EQ(hints[0].kind, HintKind::error);
    EXPECT_EQ(hints[0].title, QStringLiteral("Einstellung nicht gespeichert"));
    EXPECT_TRUE(hints[0].detail->contains(QStringLiteral("liegt etwas anderes"))) << hints[0].detail->toStdString();

    SettingsView view({});
    QLineEdit* input = nullptr;
    for (QLineEdit* edit : view.findChildren<QLineEdit*>()) {
        if (edit->placeholderText().startsWith(QStringLiteral("Namen oder Begriffe"))) input = edit;
    }
    ASSERT_NE(input, nullptr);
    const auto add = [&](const QString& terms) {
        input->setText(terms);
        emit input->returnPressed();
        QCoreApplication::processEvents();
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text().contains(QStringLiteral("hinzugefügt")) || label->text().startsWith(QStringLiteral("Nicht gespeichert")))
                return label->text();
        }
        return QString();
    };
    const QString said = add(QStringLiteral("Nachher"));
    EXPECT_TRUE(said.startsWith(QStringLiteral("Nicht gespeichert. An der Stelle von „settings.json“"))) << said.toStdString();
    EXPECT_EQ(input->text(), QStringLiteral("Nachher")) << "kept for the next try";
    EXPECT_EQ(hints.size(), 1u) << "the window said it already";

    clear();
    EXPECT_EQ(add(QString(u'Z') + QString(100000, QChar(0x0301))), QStringLiteral("0 Begriffe hinzugefügt."));
    const platform::UserDefaults reread(defaults().filePath());
    EXPECT_EQ(reread.stringArray(Settings::vocabularyKey), QStringList{"Nachher"}) << "the next write stores it";
    EXPECT_EQ(reread.boolean(Settings::holdToTalkKey), true);

    block();
    defaults().set(Settings::holdToTalkKey, false);
    EXPECT_EQ(hints.size(), 2u) << "a failure after a good write is news again";
    clear();
}

TEST(SettingsWindowTest, TheTabFollowsTheStoredKeyBothWays)
{
    defaults().removeAllStoredValues();
    EXPECT_EQ(SettingsView({}).tab(), SettingsTab::dictation);
    EXPECT_FALSE(defaults().hasStoredValue(Settings::settingsTabKey)) << "opening writes nothing";
    defaults().set(Settings::settingsTabKey, "unbekannt");
    EXPECT_EQ(SettingsView({}).tab(), SettingsTab::dictation);

    defaults().set(Settings::settingsTabKey, "history");
    SettingsView view({});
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
    SettingsView view({}, keys);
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

// The system tab's switches go through the actions the application gives: a refused
// change of start at login shows the state again, and the update switch exists only with a
// feed.
TEST(SettingsWindowTest, TheSystemTabGoesThroughTheApplicationsActions)
{
    defaults().removeAllStoredValues();
    for (const bool feed : {false, true}) {
        bool atLogin = false, refuse = false, automatic = true;
        int checks = 0;
        SettingsView::SystemActions actions;
        actions.startsAtLogin = [&] { return atLogin; };
        actions.setStartsAtLogin = [&](bool on) {
            if (!refuse) atLogin = on;
            return !refuse;
        };
        actions.checkForUpdates = [&] { ++checks; };
        actions.hasUpdateFeed = feed;
        actions.automaticallyChecksForUpdates = [&] { return automatic; };
        actions.setAutomaticallyChecksForUpdates = [&](bool on) { automatic = on; };
        SettingsView view(actions);
        const auto toggle = [&view](const QString& name) -> BrandToggle* {
            for (BrandToggle* candidate : view.findChildren<BrandToggle*>()) {
                if (candidate->text() == name) return candidate;
            }
            return nullptr;
        };
        BrandToggle* login = toggle(QStringLiteral("Bei der Anmeldung starten"));
        ASSERT_NE(login, nullptr);
        EXPECT_FALSE(login->isChecked());
        login->click();
        EXPECT_TRUE(atLogin);
        EXPECT_TRUE(login->isChecked());
        refuse = true;
        login->click();
        EXPECT_TRUE(atLogin);
        EXPECT_TRUE(login->isChecked()) << "a refused change shows the state as it is";

        BrandToggle* updates = toggle(QStringLiteral("Automatisch nach Updates suchen"));
        ASSERT_EQ(updates != nullptr, feed) << "the update switch exists only with a feed";
        if (updates) {
            EXPECT_TRUE(updates->isChecked());
            updates->click();
            EXPECT_FALSE(automatic);
        }
        for (QPushButton* button : view.findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Jetzt suchen")) button->click();
        }
        EXPECT_EQ(checks, 1);
    }
}

// The delegate's settings window reaches the real autostart entry and its own updater.
TEST_F(AppDelegateTest, TheSettingsSystemTabReachesStartAtLoginAndTheUpdater)
{
    onboarded();
    ASSERT_TRUE(LoginItem::setEnabled(false));
    AppDelegate delegate(parts());
    delegate.applicationDidFinishLaunching();
    delegate.openSettings();
    ASSERT_TRUE(delegate.settingsWindow());
    BrandToggle* login = nullptr;
    for (BrandToggle* toggle : delegate.settingsWindow()->findChildren<BrandToggle*>()) {
        if (toggle->text() == QStringLiteral("Bei der Anmeldung starten")) login = toggle;
    }
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->isChecked());
    login->click();
    EXPECT_TRUE(QFile::exists(LoginItem::entryPath()));
    login->click();
    EXPECT_FALSE(QFile::exists(LoginItem::entryPath()));

    ASSERT_EQ(updater.window(), nullptr);
    for (QPushButton* button : delegate.settingsWindow()->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Jetzt suchen")) button->click();
    }
    EXPECT_NE(updater.window(), nullptr) << "the check goes to the delegate's updater";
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

// The model step as a new user without a network meets it: the hub address refuses, the
// card says so in our words (the library's English stays in the log), "Erneut versuchen"
// shows that its try runs and how it ended, and the test step says what it waits for.
TEST(OnboardingTest, OfflineTheModelStepSaysWhatToDoAndShowsEachTry)
{
    defaults().removeAllStoredValues();
    AppModel& model = AppModel::shared();
    model.setModel(ModelState::notLoaded);
    std::string refusing;
    {
        testsupport::TestHttpServer gone([](const testsupport::HttpRequest&, testsupport::HttpResponder&) {});
        refusing = gone.baseUrl();  // nobody listens there once it is gone
    }
    qputenv("HUB_ENDPOINT", refusing.c_str());
    Transcriber transcriber;
    transcriber.setOnStateChange([&model](const ModelState& state) { model.setModel(state); });
    model.installLoadModel([&transcriber] { transcriber.load(); });
    const struct Restore {
        ~Restore()
        {
            AppModel::shared().installLoadModel({});
            AppModel::shared().setModel(ModelState::notLoaded);
            qunsetenv("HUB_ENDPOINT");
        }
    } restore;

    OnboardingView view(OnboardingView::model, {});
    view.show();
    auto* card = view.findChild<ModelCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(view.modelNote(), "KORVU Darivir erkennt Sprache mit einem Modell, das einmalig heruntergeladen wird "
                                "(etwa 630 MB). Du kannst schon weitermachen, während es lädt.");
    const QString noConnection =
        "Keine Verbindung zum Modell-Server. Prüfe deine Internetverbindung und versuche es erneut.";
    ASSERT_TRUE(spinUntil([&] { return model.model().kind() == ModelState::Kind::failed; })) << "reaching the step loads";
    EXPECT_EQ(model.model().message(), noConnection);
    EXPECT_EQ(card->stateText(), "Das Sprachmodell konnte nicht geladen werden.");
    EXPECT_EQ(card->detailText(), noConnection);
    QPushButton* retry = card->loadButton();
    EXPECT_TRUE(retry->isVisible() && retry->isEnabled());
    EXPECT_EQ(retry->text(), "Erneut versuchen");
    EXPECT_EQ(card->outcomeText(), "") << "the step's own load is no try of the user's";

    view.goTo(OnboardingView::test);
    EXPECT_EQ(view.testState(), "Das Sprachmodell fehlt noch. Geh zurück zum Schritt „Sprachmodell“ und wähle dort "
                                "„Erneut versuchen“.");
    view.goTo(OnboardingView::model);

    // The user works the step from the keyboard: the focus stays on the button through each
    // try, so that Space tries again instead of going back a step.
    QApplication::setActiveWindow(&view);
    retry->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinUntil([&] { return retry->hasFocus(); }));
    for (int attempt = 0; attempt < 2; ++attempt) {
        retry->click();
        EXPECT_TRUE(retry->isVisible());
        EXPECT_FALSE(retry->isEnabled());
        EXPECT_EQ(retry->text(), "Wird versucht …");
        EXPECT_EQ(card->outcomeText(), "") << "a new try clears the last one's line";
        ASSERT_TRUE(spinUntil([&] { return !card->outcomeText().isEmpty(); })) << attempt;
        EXPECT_TRUE(card->outcomeText().contains(QRegularExpression("^Letzter Versuch um \\d\\d:\\d\\d:\\d\\d Uhr: ohne Erfolg\\.$")))
            << card->outcomeText().toStdString();
        EXPECT_TRUE(retry->isEnabled());
        const QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(retry->hasFocus()) << "the focus is on " << (focused ? focused->metaObject()->className() : "nothing");
        EXPECT_EQ(retry->text(), "Erneut versuchen");
        EXPECT_EQ(card->detailText(), noConnection);
    }
    static const QRegularExpression english("Download|failed|Could not|connect|host|error", QRegularExpression::CaseInsensitiveOption);
    for (const QString& text : testsupport::shownTexts(view)) EXPECT_FALSE(text.contains(english)) << text.toStdString();

    // A model folder already in place needs no download, and the step says so.
    std::filesystem::create_directories(Transcriber::modelDirectory() / Transcriber::presenceMarker);
    view.goTo(OnboardingView::model);
    EXPECT_EQ(view.modelNote(), "Das Sprachmodell ist schon auf diesem Rechner, es muss nichts heruntergeladen werden.");
    std::filesystem::remove_all(Transcriber::modelDirectory());
}

// "Bedienungshilfen erlauben …" where no settings program can show the setting: both
// windows say where the setting is, and a later request that opens it takes the line away.
TEST_F(AppDelegateTest, TheAccessibilityButtonsSayWhereTheSettingIsWhenNothingOpensIt)
{
    AppDelegate delegate(parts());
    delegate.applicationDidFinishLaunching();
    delegate.openSettings();
    ASSERT_TRUE(delegate.settingsWindow() && delegate.onboardingWindow());
    delegate.onboardingWindow()->findChild<OnboardingView*>()->goTo(OnboardingView::accessibility);
    qobject_cast<SettingsView*>(delegate.settingsWindow()->content())->setTab(SettingsTab::system);
    const QString nowhere = "Einstellungen nicht gefunden: Schalte in den Einstellungen deines Systems unter "
                            "„Barrierefreiheit“ die Hilfstechnologien ein.";
    const struct {
        bool panesOpen;
        QString hint;
    } requests[] = {{false, nowhere}, {true, ""}, {false, nowhere}};
    int asked = 0;
    for (HostWindow* window : {delegate.onboardingWindow(), delegate.settingsWindow()}) {
        auto* grant = window->findChild<AccessibilityGrant*>();
        ASSERT_NE(grant, nullptr);
        for (const auto& request : requests) {
            permissions.panesOpen = request.panesOpen;
            grant->button()->click();
            ++asked;
            ASSERT_TRUE(spinUntil([&] { return !grant->isRequesting(); }));
            EXPECT_EQ(grant->hintText(), request.hint) << window->windowTitle().toStdString();
            if (!request.hint.isEmpty()) {
                EXPECT_TRUE(testsupport::shownTexts(*window).contains(request.hint));
            }
        }
        // The hint reads as a line under its row, not as a narrow column beside the button.
        window->resize(760, 560);
        QApplication::processEvents();
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text() == nowhere && label->isVisible()) {
                EXPECT_GT(label->width(), window->width() / 2) << window->windowTitle().toStdString();
            }
        }
    }
    EXPECT_EQ(permissions.prompts.load(), asked) << "every click asks the desktop, through the delegate's permissions";
}

// The delegate ends its dictation controller with itself, and its callbacks reach nothing
// afterwards; a permission check still running is waited for, so the permission system
// it uses may end right after the delegate.
TEST_F(AppDelegateTest, EndingTheDelegateEndsTheControllerAndWaitsForItsCheck)
{
    AppDelegate::Parts desktop = AppDelegate::Parts::desktop();
    const QPointer<QObject> controller(desktop.controller.get());
    ASSERT_TRUE(controller) << "the desktop's parts hand the controller to the delegate";
    AppDelegate::Parts test = parts();
    test.controller = std::move(desktop.controller);
    test.startController = desktop.startController;
    test.updatePanel = desktop.updatePanel;
    test.cancelRecording = desktop.cancelRecording;
    const auto cancelLater = desktop.cancelRecording;
    desktop = {};
    ASSERT_TRUE(controller) << "the callbacks do not keep it";

    // The trust check blocks until the test opens the gate.
    struct Gate final : PermissionSystem {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> entered{false}, left{false};
        void release()
        {
            const std::scoped_lock lock(mutex);
            open = true;
            opened.notify_all();
        }
        MicrophoneAuthorization microphoneAuthorization() override { return MicrophoneAuthorization::authorized; }
        void requestMicrophoneAccess(std::function<void(bool)> answer) override { answer(true); }
        bool isAccessibilityTrusted() override
        {
            entered = true;
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return open; });
            left = true;
            return false;
        }
        void promptForAccessibility() override {}
        bool openPane(PrivacyPane) override { return true; }
        bool isWaylandSession() override { return false; }
    };
    static Gate gate;  // outlives a faulty delegate's worker
    test.permissions = &gate;
    std::thread opener;
    {
        // Not onboarded: the controller does not start loading a model (no network here).
        AppDelegate delegate(std::move(test));
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(spinUntil([] { return gate.entered.load(); }));
        opener = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gate.release();
        });
    }
    EXPECT_TRUE(gate.left) << "the delegate ended while its permission check still ran";
    EXPECT_FALSE(controller) << "the dictation controller outlived the delegate";
    cancelLater();  // reaches nothing once the controller is gone
    opener.join();
    ASSERT_TRUE(spinUntil([] { return gate.left.load(); }));
}

// A window closed while its Accessibility request still runs waits for it: what the
// request uses (the delegate's permission system) may end right after the window.
TEST(SettingsWindowTest, AnAccessibilityRequestStillRunningIsWaitedForWhenTheWindowGoes)
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> entered{false}, left{false};
    };
    static Gate gate;  // outlives a faulty request
    SettingsView::SystemActions actions;
    actions.requestAccessibility = []() -> std::optional<PermissionHint> {
        gate.entered = true;
        std::unique_lock lock(gate.mutex);
        gate.opened.wait(lock, [] { return gate.open; });
        gate.left = true;
        return std::nullopt;
    };
    std::thread opener;
    {
        SettingsView view(actions);
        auto* grant = view.findChild<AccessibilityGrant*>();
        ASSERT_NE(grant, nullptr);
        grant->button()->click();
        ASSERT_TRUE(spinUntil([] { return gate.entered.load(); }));
        opener = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::scoped_lock lock(gate.mutex);
            gate.open = true;
            gate.opened.notify_all();
        });
    }
    EXPECT_TRUE(gate.left) << "the view ended while its request still ran";
    opener.join();
    ASSERT_TRUE(spinUntil([] { return gate.left.load(); }));
}

// The model step's explanation follows the model both ways: loading, a failed load, a
// retry that loads, a ready model, and a later failure, never the download's promise
// beside "Sprachmodell bereit".
TEST(OnboardingTest, TheModelStepSaysWhatTheModelIsDoingNow)
{
    defaults().removeAllStoredValues();
    std::filesystem::remove_all(Transcriber::modelDirectory());
    AppModel& model = AppModel::shared();
    model.setModel(ModelState::notLoaded);
    model.installLoadModel([] {});
    OnboardingView view(OnboardingView::model, {});
    view.show();
    auto* card = view.findChild<ModelCard*>();
    ASSERT_NE(card, nullptr);
    const QString download = "KORVU Darivir erkennt Sprache mit einem Modell, das einmalig heruntergeladen wird "
                             "(etwa 630 MB). Du kannst schon weitermachen, während es lädt.";
    const QString failed = "Das Sprachmodell ist noch nicht bereit. Versuche es unten erneut; die übrigen Schritte "
                           "kannst du schon einrichten.";
    const QString ready = "Das Sprachmodell ist bereit. Du kannst weitermachen.";
    const struct {
        ModelState state;
        QString note;
        QString card;
    } steps[] = {
        {ModelState::downloading(0.2), download, "Sprachmodell wird geladen …"},
        {ModelState::failed("Keine Verbindung"), failed, "Das Sprachmodell konnte nicht geladen werden."},
        {ModelState::downloading(0.0), download, "Sprachmodell wird geladen …"},  // the retry
        {ModelState::preparing(true), download, "Sprachmodell wird vorbereitet …"},
        {ModelState::ready, ready, "Sprachmodell bereit"},
        {ModelState::failed("kaputt"), failed, "Das Sprachmodell konnte nicht geladen werden."},
        {ModelState::ready, ready, "Sprachmodell bereit"},
    };
    for (const auto& step : steps) {
        model.setModel(step.state);
        EXPECT_EQ(view.modelNote(), step.note) << step.card.toStdString();
        EXPECT_EQ(card->stateText(), step.card);
    }
    model.installLoadModel({});
    model.setModel(ModelState::notLoaded);
}

// A microphone whose name is longer than the field ends in "…" as the field draws it, and
// the tooltips (of the field and of its entry) carry the whole name; a field wide enough
// shows the name whole.
TEST(SettingsWindowTest, ALongMicrophoneNameEndsInAnEllipsisAndShowsWholeAsTooltip)
{
    defaults().removeAllStoredValues();
    const QString id = "alsa_input.usb-Generic_Sehr_Langer_Name_Eines_USB_Headsets_Mit_Mikrofon-00.analog-stereo";
    defaults().set(Settings::microphoneUIDKey, id);
    const QString whole = id + " (nicht verbunden)";
    QWidget root;
    root.setObjectName(QStringLiteral("settings"));
    auto* picker = new MicrophonePicker(&root);
    auto* reference = new QComboBox(&root);  // draws what the picker should
    form::applyTheme(&root);
    root.resize(1000, 60);
    root.show();
    ASSERT_TRUE(spinUntil([&] { return !picker->isLoading() && picker->currentText() == whole; }));
    EXPECT_EQ(picker->toolTip(), whole);
    for (int i = 0; i < picker->count(); ++i) {
        EXPECT_EQ(picker->itemData(i, Qt::ToolTipRole).toString(), picker->itemText(i));
    }
    for (const int width : {240, 960}) {
        picker->setGeometry(10, 10, width, 30);
        reference->setGeometry(10, 10, width, 30);
        const QString shown = picker->shownText();
        if (width < 900) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)) && shown.size() < whole.size()) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, whole);
        }
        reference->clear();
        reference->addItem(shown);
        EXPECT_TRUE(picker->grab().toImage() == reference->grab().toImage()) << "the field does not draw " << shown.toStdString();
    }
    defaults().removeAllStoredValues();
}

// Every text of the two windows and their menus, in every state of the model and on every
// page and tab, in the words of this desktop; the shortcut as the keys read.
TEST_F(AppDelegateTest, TheWindowsAndTheirMenusSpeakOfThisDesktop)
{
    AppDelegate delegate(parts());
    delegate.applicationDidFinishLaunching();
    delegate.openSettings();
    ASSERT_TRUE(delegate.settingsWindow() && delegate.onboardingWindow());
    auto* onboarding = delegate.onboardingWindow()->findChild<OnboardingView*>();
    auto* settings = delegate.settingsWindow()->findChild<SettingsView*>();
    ASSERT_TRUE(onboarding && settings);
    QStringList shown;
    for (const ModelState& state : {ModelState::notLoaded, ModelState::downloading(0.5), ModelState::preparing(true),
                                    ModelState::preparing(false), ModelState::failed("kaputt"), ModelState::ready}) {
        AppModel::shared().setModel(state);
        for (int step = 0; step < OnboardingView::stepCount; ++step) {
            onboarding->goTo(step);
            shown << testsupport::shownTexts(*delegate.onboardingWindow());
        }
        for (int tab = 0; tab < settings->tabs()->count(); ++tab) {
            settings->tabs()->setCurrentIndex(tab);
            shown << testsupport::shownTexts(*delegate.settingsWindow());
        }
        // A ready model has nothing to load again; a running load nothing to start.
        for (const ModelCard* card : settings->findChildren<ModelCard*>() + onboarding->findChildren<ModelCard*>()) {
            const bool offered = state.kind() == ModelState::Kind::failed || state.kind() == ModelState::Kind::notLoaded;
            EXPECT_EQ(!card->loadButton()->isHidden(), offered) << card->stateText().toStdString();
        }
    }
    EXPECT_EQ(shown.contains("Automatisch nach Updates suchen"), updater.hasFeed())
        << "a build without a feed has no switch for automatic checks";
    updater.checkForUpdates();
    ASSERT_NE(updater.window(), nullptr);
    shown << testsupport::shownTexts(*updater.window());
    EXPECT_EQ(testsupport::foreignDesktopWords(shown), QStringList());
    for (const char* expected : {"Minimieren", "Fenster schließen (läuft im Hintergrund weiter)", "Strg+Alt+Leertaste"}) {
        EXPECT_TRUE(shown.contains(expected)) << expected;
    }
    AppModel::shared().setModel(ModelState::notLoaded);
}

// Whatever a download or an update check ends with, the user reads a German sentence of
// ours that says what to do, never the library's text (which names hosts, paths, errno).
TEST(FailureTextTest, EveryFailureSaysWhatToDoAndNothingOfTheLibrary)
{
    using platform::UrlError;
    const std::exception_ptr downloads[] = {
        std::make_exception_ptr(UrlError(UrlError::Code::timedOut, "Operation timed out after 60000 ms")),
        std::make_exception_ptr(UrlError(UrlError::Code::cannotConnect, "Could not resolve host: models.invalid")),
        std::make_exception_ptr(bexmor::HubClientError::downloadError("Could not connect to the server.")),
        std::make_exception_ptr(bexmor::HubClientError::httpStatusCode(503)),
        std::make_exception_ptr(bexmor::HubClientError::authorizationRequired(401)),
        std::make_exception_ptr(bexmor::HubClientError::fileNotFound("config.json")),
        std::make_exception_ptr(bexmor::EnvironmentError::offlineModeError("Repository not available locally")),
        std::make_exception_ptr(bexmor::EnvironmentError::fileIntegrityError("Hash mismatch for weights")),
        std::make_exception_ptr(bexmor::EnvironmentError::fileWriteError("Failed to write metadata to /x")),
        std::make_exception_ptr(std::filesystem::filesystem_error("rename", std::make_error_code(std::errc::no_space_on_device))),
        std::make_exception_ptr(vocarion::DarivirError::modelsUnavailable("no model folder matching \"x\" in y")),
        std::make_exception_ptr(std::runtime_error("something else entirely")),
    };
    static const QRegularExpression action("Versuche es|versuche es|Verbinde|Prüfe");
    QStringList sentences;
    for (const std::exception_ptr& error : downloads) {
        const QString library = FailureText::libraryText(error);
        const QString shown = FailureText::modelDownload(error);
        SCOPED_TRACE(library.toStdString());
        EXPECT_TRUE(shown.contains(action)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(library)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QRegularExpression("[Ee]rror|failed|host|Hash|errno|/x"))) << shown.toStdString();
        sentences << shown;
    }
    // A server that is silent, one that cannot be reached and a full disk call for different things.
    EXPECT_NE(sentences[0], sentences[1]);
    EXPECT_NE(sentences[9], sentences[1]);
    EXPECT_TRUE(sentences[9].contains("Speicherplatz")) << sentences[9].toStdString();
    EXPECT_TRUE(sentences.contains("Der Modell-Server hat die Anfrage mit Fehler 503 abgelehnt. Versuche es später erneut."));
    for (const auto& [error, status] : {std::pair{QNetworkReply::ConnectionRefusedError, 0}, {QNetworkReply::TimeoutError, 0},
                                        {QNetworkReply::SslHandshakeFailedError, 0}, {QNetworkReply::ContentNotFoundError, 404},
                                        {QNetworkReply::HostNotFoundError, 0}, {QNetworkReply::TooManyRedirectsError, 0}}) {
        const QString shown = FailureText::updateCheck(error, status);
        EXPECT_TRUE(shown.contains(action) && shown.contains("Update-Server")) << shown.toStdString();
    }
}

// A disk too small, a disk that filled up, a name too long and a listing of absurd length
// each have their own sentence, as have a server that sends other than it announced and a
// listing that comes too slowly; the space sentences name the amounts in German notation,
// and no generic failure asks for a fixed amount of space.
TEST(FailureTextTest, SpaceNameAndListingFailuresSayWhatIsWrongAndHowMuch)
{
    using bexmor::StorageError;
    const std::filesystem::path folder("/home/u/Documents/modelhub/models/o/n/.cache/modelhub/download");
    const std::pair<std::exception_ptr, QStringList> cases[] = {
        {std::make_exception_ptr(StorageError::notEnoughSpace(folder, 10'737'418'240, 200'000'000)),
         {"nicht genug Speicherplatz", "10,7 GB", "200,0 MB", "Gib Speicherplatz frei"}},
        {std::make_exception_ptr(StorageError::diskFull(folder / "w.bin.e.incomplete", 1'500'000'000)),
         {"Speicherplatz ausgegangen", "wieder gelöscht", "1,5 GB"}},
        {std::make_exception_ptr(std::filesystem::filesystem_error("write", std::make_error_code(std::errc::no_space_on_device))),
         {"Speicherplatz ausgegangen", "Gib Speicherplatz frei"}},
        {std::make_exception_ptr(StorageError::nameTooLong(std::string(300, 'n'))), {"Namen", "zu lang"}},
        {std::make_exception_ptr(std::filesystem::filesystem_error("open", std::make_error_code(std::errc::filename_too_long))),
         {"Namen", "zu lang"}},
        {std::make_exception_ptr(bexmor::ListingTooLargeError("o/n", 10000)), {"mehr als 10.000 Dateien", "nichts heruntergeladen"}},
        {std::make_exception_ptr(std::filesystem::filesystem_error("open", std::make_error_code(std::errc::permission_denied))),
         {"beschreibbar"}},
        {std::make_exception_ptr(bexmor::DownloadError(bexmor::DownloadError::Case::unexpectedError, "the server sent more")),
         {"nicht so geschickt, wie er es angekündigt hat"}},
        {std::make_exception_ptr(bexmor::HubClientError::downloadError(
             platform::UrlError(platform::UrlError::Code::timedOut, "slower than 1024 bytes/s for 60 s"))),
         {"antwortet nicht"}},
        // A user's quota used up is a full disk too, wherever it is met.
        {std::make_exception_ptr(std::filesystem::filesystem_error("write", std::error_code(EDQUOT, std::generic_category()))),
         {"Speicherplatz ausgegangen", "Gib Speicherplatz frei"}},
        {std::make_exception_ptr(bexmor::EnvironmentError::fileWriteError("Failed to write metadata to /home/u/x.metadata",
                                                                          std::error_code(ENOSPC, std::generic_category()))),
         {"Speicherplatz ausgegangen", "Gib Speicherplatz frei"}},
        {std::make_exception_ptr(bexmor::EnvironmentError::fileWriteError("Failed to write metadata to /home/u/x.metadata",
                                                                          std::error_code(EDQUOT, std::system_category()))),
         {"Speicherplatz ausgegangen", "Gib Speicherplatz frei"}},
        {std::make_exception_ptr(bexmor::InvalidSizeError("weights.bin", "-5")), {"ungültige Größe", "nichts davon"}},
        {std::make_exception_ptr(bexmor::InvalidSizeError("weights.bin", std::string(20, '9'))), {"ungültige Größe"}},
    };
    QStringList sentences;
    for (const auto& [error, expected] : cases) {
        const QString shown = FailureText::modelDownload(error);
        SCOPED_TRACE(FailureText::libraryText(error).toStdString());
        for (const QString& part : expected) EXPECT_TRUE(shown.contains(part)) << shown.toStdString();
        EXPECT_FALSE(shown.contains("etwa 1 GB")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("/home") || shown.contains("nnnn") || shown.contains("o/n")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QRegularExpression("Versuche es|versuche es"))) << shown.toStdString();
        sentences << shown;
    }
    EXPECT_FALSE(sentences[2].contains("gelöscht")) << "a bare write error removed nothing";
    EXPECT_EQ(sentences[3], sentences[4]);
    EXPECT_EQ(sentences[9], sentences[2]) << "EDQUOT reads as ENOSPC";
    EXPECT_EQ(sentences[10], sentences[2]) << "a record that found the disk full removed nothing";
    EXPECT_EQ(sentences[11], sentences[2]);
    EXPECT_EQ(sentences[12], sentences[13]);
}

// With a German or unset locale Qt's own texts read German: a line edit's context menu.
TEST(QtTranslationsTest, LoadForAGermanOrUnsetLocaleOnly)
{
    const auto menuTexts = [] {
        QLineEdit field;
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions()) texts << action->text().remove('&').section('\t', 0, 0);
        return texts;
    };
    ASSERT_TRUE(menuTexts().contains("Copy")) << "English before";
    EXPECT_FALSE(QtTranslations::install(*QCoreApplication::instance(), QLocale(QLocale::French, QLocale::France)));
    EXPECT_TRUE(menuTexts().contains("Copy"));
    ASSERT_TRUE(QtTranslations::install(*QCoreApplication::instance(), QLocale::c()));
    EXPECT_TRUE(menuTexts().contains("Kopieren") && menuTexts().contains("Einfügen")) << menuTexts().join(", ").toStdString();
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
    const QString unreadable = "Die Update-Informationen sind nicht lesbar. Versuche es später erneut.";
    const QString noConnection = "Keine Verbindung zum Update-Server. Prüfe deine Internetverbindung und versuche es erneut.";
    // Name, the answer's status and feed (empty: the server is gone before the check),
    // automatic, outcome, window shown, the failure the user reads.
    const std::tuple<const char*, int, std::string, bool, Kind, bool, QString> cases[] = {
        {"newer", 200, newer, false, Kind::updateAvailable, true, {}},
        {"same", 200, same, false, Kind::upToDate, true, {}},
        {"malformed", 200, "<rss><channel><item><title>kaputt", false, Kind::failed, true, unreadable},
        {"no rss", 200, "<html>Nicht gefunden</html>", false, Kind::failed, true, unreadable},
        {"unreachable", 200, "", false, Kind::failed, true, noConnection},
        {"server error", 503, "<html>Service Unavailable</html>", false, Kind::failed, true,
         "Der Update-Server hat die Anfrage mit Fehler 503 abgelehnt. Versuche es später erneut."},
        {"too large to read", 200, feedWith(std::string(3 << 20, ' ')), false, Kind::failed, true,
         "Die Update-Informationen sind zu groß. Versuche es später erneut."},
        {"scheduled newer", 200, newer, true, Kind::updateAvailable, true, {}},
        {"scheduled same", 200, same, true, Kind::upToDate, false, {}},
        {"scheduled unreachable", 200, "", true, Kind::failed, false, noConnection},
    };
    for (const auto& [name, status, body, automatic, kind, windowShown, failure] : cases) {
        SCOPED_TRACE(name);
        defaults().removeAllStoredValues();
        auto server = std::make_unique<testsupport::TestHttpServer>(
            [status, body](const testsupport::HttpRequest&, testsupport::HttpResponder& responder) {
                responder.respond(status, {{"Content-Type", "application/rss+xml"}}, body);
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
        EXPECT_EQ(result.message, failure);
        if (window && kind == Kind::failed) { EXPECT_EQ(window->detail(), failure); }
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
