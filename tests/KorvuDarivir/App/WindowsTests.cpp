#include "KorvuDarivir/Store/AppModel.h"
#include "KorvuDarivir/Store/Settings.h"
#include "KorvuDarivir/Windows/OnboardingView.h"
#include "KorvuDarivir/Windows/SettingsView.h"
#include "Platform/Defaults/UserDefaults.h"

#include "KorvuDarivir/App/LoginItem.h"
#include "KorvuDarivir/Windows/ApiKeyEditor.h"

#include <QFile>
#include <QLineEdit>
#include <QTabWidget>

#include "fakes/FakeKeyStore.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

namespace korvu {
namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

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
    ASSERT_TRUE(testsupport::spinUntil([&] { return editor.status().startsWith("Gespeichert"); }));
    EXPECT_EQ(editor.status(), "Gespeichert: sk-ant-…WXYZ");

    QStringList checked;
    editor.validateKey = [&checked](const QString& candidate) -> std::optional<QString> {
        checked << candidate;
        return QStringLiteral("Der Key wurde abgelehnt.");
    };
    const QString replacement = QStringLiteral("sk-ant-api03-neu-neu-neu-ABCD");
    editor.field()->setText("  " + replacement + "\n");
    editor.save();
    ASSERT_TRUE(testsupport::spinUntil([&] { return editor.status().contains("Prüfung"); }));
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

}  // namespace
}  // namespace korvu
