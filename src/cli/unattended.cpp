#include "unattended.h"

#include "listing.h"
#include "options.h"

#include "assets/assetpack.h"
#include "base/error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QTimer>

namespace tolvan::cli {
namespace {

using platform::StandardStream;

void writeTo(StandardStream stream, const QString& text)
{
    platform::writeStandardStream(stream, text);
}

// The log's lines on standard error, through the same writer as every other text (on Windows a
// console takes them as UTF-16). RunLog writes whole lines of UTF-8; the decoder keeps whatever a
// write would cut in the middle of a character for the next one.
class StandardErrorDevice final : public QIODevice {
public:
    StandardErrorDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        writeTo(StandardStream::error, m_decoder.decode(QByteArrayView(data, size)));
        return size;
    }

private:
    QStringDecoder m_decoder{QStringConverter::Utf8};
};

// Hands a text to where a person can see it (see platform::destinationOf).
void deliver(platform::CommandText kind, const QString& text, const platform::ConsoleSituation& situation)
{
    const bool onOutput = kind == platform::CommandText::help || kind == platform::CommandText::version ||
                          kind == platform::CommandText::document;
    switch (platform::destinationOf(kind, situation)) {
    case platform::TextDestination::stream:
    case platform::TextDestination::parentConsole:
        writeTo(onOutput ? StandardStream::output : StandardStream::error, text);
        break;
    case platform::TextDestination::messageBox:
        platform::showMessageBox(programName(), text.trimmed(), kind == platform::CommandText::argumentError);
        break;
    case platform::TextDestination::nowhere:
        break;
    }
}

// Whether the arguments ask for a run without a person watching (--quiet or --list in any
// spelling), read before they are checked: even a bad command line of a fleet tool must not stop
// at a message box.
bool asksForUnattendedRun(const QStringList& arguments)
{
    const QStringList spelled = withLongSpellings(arguments);
    for (qsizetype i = 1; i < spelled.size(); ++i) {
        const QString argument = spelled[i].toLower();
        if (argument == QLatin1String("--quiet") || argument == QLatin1String("--list"))
            return true;
    }
    return false;
}

QString presence(bool present)
{
    return present ? QStringLiteral("present") : QStringLiteral("absent");
}

} // namespace

UnattendedRun::UnattendedRun(Core& core, RunLog& log, std::chrono::seconds uninstallerBound)
    : m_core(&core), m_log(&log), m_uninstallerBound(uninstallerBound)
{
}

QCoro::Task<bool> UnattendedRun::check()
{
    InstallationState& state = m_core->state();
    m_log->line(QStringLiteral("step: initialise (the Documents folder, the component paths)"));
    state.initialise();
    if (state.userData) {
        m_log->line(QStringLiteral("roaming data looked for under %1%2")
                        .arg(state.userData->roamingBase,
                             state.userData->systemRoamingBase
                                 ? QStringLiteral(" and %1").arg(*state.userData->systemRoamingBase)
                                 : QString()));
        // Run as the machine's own account: every person's roaming folders as well.
        for (const ProfileRoaming& profile : state.userData->profileBases)
            m_log->line(QStringLiteral("roaming data of the profile %1 looked for under %2").arg(profile.profile, profile.base));
    }
    m_log->line(QStringLiteral("step: refresh (the uninstall registration, every path tested)"));
    const bool installed = co_await m_core->check();

    if (const auto& application = state.applicationItem) {
        m_log->line(application->present ? QStringLiteral("application: registered, uninstall command: %1")
                                               .arg(application->uninstallString.value_or(QString()))
                                         : QStringLiteral("application: not registered"));
    }
    for (const std::optional<InstalledItem>* item : {&state.vst3Item, &state.aaxItem}) {
        if (*item)
            m_log->line(QStringLiteral("bundle %1: %2").arg((*item)->path, presence((*item)->present)));
    }
    if (state.userData) {
        for (const RoamingFolder& folder : state.userData->folders)
            m_log->line(QStringLiteral("roaming folder %1: %2").arg(folder.item.path, presence(folder.item.present)));
    }
    co_return installed;
}

QCoro::Task<int> UnattendedRun::quiet()
{
    m_log->line(QStringLiteral("%1 %2: unattended uninstallation of TOLVAN")
                    .arg(programName(), QCoreApplication::applicationVersion()));
    // Two runs at once would both start the uninstaller and both delete. Fleet tools retry 1618.
    const std::optional<HeldLock> held = m_core->tryLock();
    if (!held) {
        m_log->line(QStringLiteral("another uninstallation of TOLVAN is running on this machine"));
        m_log->line(QStringLiteral("verdict: not started, another uninstallation is running (exit status %1)")
                        .arg(status::busy));
        co_return status::busy;
    }
    if (!held->guarded())
        m_log->line(QStringLiteral("the machine-wide lock of TOLVAN's uninstallations cannot be opened by this "
                                   "account (access denied): going on without it"));
    bool installed = false;
    try {
        installed = co_await check();
    } catch (const std::exception& e) {
        m_log->line(QStringLiteral("finding out what is installed failed: %1").arg(errorText(e)));
        noteUnheededStop();
        m_log->line(QStringLiteral("verdict: the check failed, nothing was removed (exit status %1)")
                        .arg(status::failed));
        co_return status::failed;
    }
    if (!installed) {
        noteUnheededStop();
        m_log->line(QStringLiteral("verdict: TOLVAN is not installed, nothing to remove (exit status %1)")
                        .arg(status::removed));
        co_return status::removed;
    }

    const Plan plan = m_core->state().plan();
    if (plan.uninstallCommand) {
        if (plan.quietUninstallCommand)
            m_log->line(QStringLiteral("the registered uninstaller runs with its quiet command: %1")
                            .arg(*plan.quietUninstallCommand));
        else
            m_log->line(QStringLiteral("the registration has no quiet uninstall command, so its uninstall command "
                                       "runs: the uninstaller may ask questions that nobody is here to answer"));
        m_log->line(QStringLiteral("the uninstaller is waited for %1 at most").arg(describeBound(m_uninstallerBound)));
    }
    m_log->line(QStringLiteral("step: uninstall (registered uninstaller, refresh, deletion, check)"));
    UninstallOptions options;
    options.unattended = true;
    options.uninstallerBound = m_uninstallerBound;
    options.stopRequested = [this] { return m_stopCause.has_value(); };
    const auto observer = [this](UninstallStep step) {
        if (step == UninstallStep::removing)
            m_deletionBegun = true;
    };
    const UninstallReport report = co_await m_core->uninstall(observer, options);
    if (!report.outcome.cancelled)
        noteUnheededStop();
    co_return logOutcome(*m_log, report);
}

void UnattendedRun::stopRequested(const platform::StopRequest& request)
{
    if (m_stopCause) {
        m_log->line(QStringLiteral("%1 asked again to stop: that changes nothing").arg(request.cause));
        return;
    }
    m_stopCause = request.cause;
    if (m_deletionBegun)
        m_log->line(QStringLiteral("%1 asked the run to stop while the deletion runs: a deletion stopped halfway "
                                   "would leave half a product, so it and its check finish")
                        .arg(request.cause));
    else
        m_log->line(QStringLiteral("%1 asked the run to stop: it stops at the next step that leaves nothing half "
                                   "done (before the registered uninstaller starts, or once the uninstaller has "
                                   "ended and what it left has been looked at)")
                        .arg(request.cause));
}

void UnattendedRun::noteUnheededStop()
{
    if (m_stopCause)
        m_log->line(QStringLiteral("the stop that %1 asked for came when there was nothing left to stop: the run "
                                   "ends with its own verdict")
                        .arg(*m_stopCause));
}

QCoro::Task<ListResult> UnattendedRun::list()
{
    m_log->line(QStringLiteral("%1 %2: listing what of TOLVAN is installed")
                    .arg(programName(), QCoreApplication::applicationVersion()));
    ListResult out;
    try {
        const bool installed = co_await check();
        const QJsonObject document = describeInstallation(m_core->state(), installed);
        out.json = QJsonDocument(document).toJson(QJsonDocument::Indented);
        out.status = status::removed;
        m_log->line(QStringLiteral("verdict: listed, nothing changed (exit status %1)").arg(out.status));
    } catch (const std::exception& e) {
        out.error = QStringLiteral("finding out what is installed failed: %1").arg(errorText(e));
        out.status = status::failed;
        m_log->line(out.error);
        m_log->line(QStringLiteral("verdict: the check failed (exit status %1)").arg(out.status));
    }
    co_return out;
}

namespace {

QCoro::Task<int> runUnattended(const Options& options, RunLog& log)
{
    AssetPack pack;
    try {
        pack = loadPack();
    } catch (const std::exception& e) {
        const QString message =
            QStringLiteral("the program's asset pack cannot be read: %1").arg(errorText(e));
        log.line(message);
        writeTo(StandardStream::error, programName() + QStringLiteral(": ") + message + QLatin1Char('\n'));
        co_return status::failed;
    }
    Core core(std::move(pack), platform::nativeFileSystem(), platform::nativeDocuments(), &log);
    UnattendedRun unattended(core, log);
    if (options.mode == Mode::quiet) {
        // Ctrl+C, a console or terminal that closes, a signal: the run decides where it stops. The
        // window and --list keep the system's default.
        const platform::StopRequestWatch watch(
            [&unattended](const platform::StopRequest& request) { unattended.stopRequested(request); });
        co_return co_await unattended.quiet();
    }

    const ListResult listed = co_await unattended.list();
    if (listed.status == status::removed)
        writeTo(StandardStream::output, QString::fromUtf8(listed.json));
    else
        writeTo(StandardStream::error, programName() + QStringLiteral(": ") + listed.error + QLatin1Char('\n'));
    co_return listed.status;
}

QCoro::Task<void> runAndExit(const Options& options, RunLog& log)
{
    int code = status::failed;
    try {
        code = co_await runUnattended(options, log);
    } catch (...) {
        writeTo(StandardStream::error, programName() + QStringLiteral(": ") + errorText(std::current_exception()) +
                            QLatin1Char('\n'));
    }
    QCoreApplication::exit(code);
}

} // namespace

int run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(programName());
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVAN_VERSION));

    const QStringList arguments = QCoreApplication::arguments();
    const platform::ConsoleSituation situation = platform::prepareStandardStreams(asksForUnattendedRun(arguments));
    Options options;
    try {
        options = parseArguments(arguments);
    } catch (const ArgumentError& e) {
        const QString message = QStringLiteral("%1: %2\nRun '%1 --help' for the options and exit statuses. "
                                               "Nothing was done.\n")
                                    .arg(programName(), e.message());
        deliver(platform::CommandText::argumentError, message, situation);
        // A fleet tool reads its log rather than a screen: the reason goes there too when the
        // command line names one.
        if (const QString named = logFileNamedIn(arguments); !named.isEmpty()) {
            QFile file(named);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
                RunLog log(&file);
                log.line(QStringLiteral("%1 %2: %3 (exit status %4)")
                             .arg(programName(), QCoreApplication::applicationVersion(), e.message())
                             .arg(status::badArgument));
            }
        }
        return status::badArgument;
    }
    if (options.mode == Mode::help) {
        deliver(platform::CommandText::help, helpText(), situation);
        return status::removed;
    }
    if (options.mode == Mode::version) {
        deliver(platform::CommandText::version,
                programName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'),
                situation);
        return status::removed;
    }

    QFile logFile(options.logFile);
    StandardErrorDevice standardError;
    QIODevice* logDevice = nullptr;
    if (!options.logFile.isEmpty()) {
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            deliver(platform::CommandText::argumentError,
                    QStringLiteral("%1: the log file %2 cannot be opened: %3. Nothing was done.\n")
                        .arg(programName(), options.logFile, logFile.errorString()),
                    situation);
            return status::badArgument;
        }
        logDevice = &logFile;
    } else if (options.mode == Mode::quiet) {
        logDevice = &standardError;
    }
    RunLog log(logDevice);

    QTimer::singleShot(0, &app, [&options, &log] { runAndExit(options, log); });
    return app.exec();
}

} // namespace tolvan::cli
