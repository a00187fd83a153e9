/*
 * Builds the parts of an exception report. From a caught exception it makes a summary and a
 * details header. It also makes call-stack lines with module, symbol and source line, and lines
 * about the OS, processor and memory. FactsOf rethrows the exception to read its class and
 * message, and for EbwException its stack and first address. Source lines come from running
 * addr2line once per module with the frames' offsets in it, while /proc/cpuinfo and /proc/meminfo
 * feed the machine lines. Texts end lines with CR LF and take their wording from the localized
 * messages through FmtExcMsg.
 */
#include "shell/excreport/tsExcReport.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <cstdlib>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"

namespace ExcReport {

namespace {

QString demangled(const char* AName)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free. When status is nonzero the
    // mangled name is returned unchanged.
    char* d = abi::__cxa_demangle(AName, nullptr, nullptr, &status);
    if (status != 0 || !d)
        return QString::fromUtf8(AName);
    QString out = QString::fromUtf8(d);
    std::free(d);
    return out;
}

// An empty Module means dladdr found no loaded object for the address.
struct TFrameSite {
    QString Module;
    quintptr Offset = 0;  // in the module, for its debug information
};

TFrameSite siteOf(quintptr AAddress)
{
    Dl_info info{};
    // An address of 0x7f0000001235 in a module loaded at 0x7f0000000000 gives offset 0x1234.
    if (!dladdr(reinterpret_cast<void*>(AAddress), &info) || !info.dli_fname)
        return {};
    // A return address points after the call: one back lands on its line.
    return {QString::fromLocal8Bit(info.dli_fname), AAddress - 1 - reinterpret_cast<quintptr>(info.dli_fbase)};
}

// Ten minutes: 10 × 60 × 1000 = 600000 ms.
constexpr int SourceLineToolGuardMs = 10 * 60 * 1000;

// "file:line" for each address, asked of addr2line one module at a time;
// empty where the module carries no line information.
QList<QString> sourceLines(const QList<quintptr>& AAddresses)
{
    // One entry per address, left empty when no line is found, so callers can index it in parallel
    // with their addresses.
    QList<QString> out(AAddresses.size());
    QMap<QString, QList<int>> byModule;
    QList<TFrameSite> sites;
    // Indices are grouped by module so that addr2line runs once per module instead of once per
    // frame.
    for (int i = 0; i < AAddresses.size(); ++i) {
        sites.append(siteOf(AAddresses[i]));
        if (!sites.last().Module.isEmpty())
            byModule[sites.last().Module].append(i);
    }
    for (auto it = byModule.cbegin(); it != byModule.cend(); ++it) {
        // -e names the module, and each offset follows in hex (0x1234). The tool answers one line
        // per address in the same order, which is how line k maps back to index it.value()[k].
        QStringList args{QStringLiteral("-e"), it.key()};
        for (int i : it.value())
            args.append(QStringLiteral("0x") + QString::number(sites[i].Offset, 16));
        QProcess tool;
        tool.start(QStringLiteral("addr2line"), args, QIODevice::ReadOnly);
        // The tool reads the module's whole debug information, which on a
        // busy machine takes far longer than when idle; a report without its
        // source lines helps nobody, so the limit only guards against a tool
        // that hangs.
        if (!tool.waitForFinished(SourceLineToolGuardMs) || tool.exitStatus() != QProcess::NormalExit) {
            if (auto* log = logger())
                log->Warning("No source lines for %s: addr2line %s", {it.key(), tool.errorString()});
            // A timed-out or crashed tool is killed and waited for briefly so it is reaped before
            // the next module.
            tool.kill();
            tool.waitForFinished(1000);
            continue;
        }
        const QStringList lines = QString::fromLocal8Bit(tool.readAllStandardOutput()).split(u'\n');
        // The bound on lines.size() covers output shorter than the address list.
        for (int k = 0; k < it.value().size() && k < lines.size(); ++k) {
            const QString line = lines[k].trimmed();
            if (!line.startsWith(u'?') && !line.endsWith(QStringLiteral(":?")) && !line.endsWith(QStringLiteral(":0")))
                out[it.value()[k]] = line;
        }
    }
    return out;
}

quintptr firstAddressIn(const QString& AStack)
{
    // The first "[0x…]" in the stack text: "[0x4a2f10]" gives 0x4a2f10, and no match gives 0.
    static const QRegularExpression addr(QStringLiteral("\\[0x([0-9a-fA-F]+)\\]"));
    const auto m = addr.match(AStack);
    return m.hasMatch() ? m.captured(1).toULongLong(nullptr, 16) : 0;
}

// The value of a "name : value" line of a /proc file.
QString procValue(const QString& AText, const QString& AName)
{
    // Only the first line whose trimmed name equals AName counts: "cpu MHz\t: 2400.000" yields
    // "2400.000". A line starting with ':' is skipped, and empty is returned when nothing matches.
    for (const QStringView line : QStringView(AText).split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0 && line.left(colon).trimmed() == AName)
            return line.mid(colon + 1).trimmed().toString();
    }
    return QString();
}

QString readProcFile(const char* AName)
{
    QFile file(QString::fromLatin1(AName));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // /proc files report no size: read to the end.
    return QString::fromLocal8Bit(file.readAll());
}

}  // namespace

QString FmtExcMsg(const QString& AName, const QVariantList& AArgs)
{
    return bwFormatIfArgs(MlsText(QStringLiteral("302\\") + AName), AArgs);
}

QString Separator()
{
    // A rule line of 78 dashes.
    return QString(78, u'-');
}

QString EnsureDot(const QString& AText)
{
    return AText.endsWith(u'.') ? AText : AText + u'.';
}

QString ToCrLf(const QString& AText)
{
    // Everything becomes LF first, so an existing CR LF does not turn into CR CR LF: "a\r\nb\rc\n"
    // becomes "a\r\nb\r\nc\r\n".
    QString out = AText;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    out.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return out;
}

qint64 CurrentThreadId()
{
    // The kernel's thread id from the raw syscall, the number the OS shows for the thread.
    return qint64(::syscall(SYS_gettid));
}

TExcFacts FactsOf(std::exception_ptr AExc)
{
    TExcFacts facts;
    facts.ThreadId = CurrentThreadId();
    // Rethrowing is how the exception's type is recovered; EbwException is caught first so that
    // its own stack and address are kept.
    try {
        std::rethrow_exception(AExc);
    } catch (const EbwException& e) {
        facts.ClassName = e.ClassName();
        facts.Message = e.Message();
        facts.Stack = e.StackTrace();
        facts.Address = firstAddressIn(facts.Stack);
    } catch (const std::exception& e) {
        facts.ClassName = ExceptionClassName(e);
        facts.Message = ExceptionMessage(e);
    } catch (...) {
        // Thrown objects that are no exceptions are named by their type.
        const std::type_info* type = abi::__cxa_current_exception_type();
        // The type can be null, hence the fallback name.
        facts.ClassName = type ? demangled(type->name()) : QStringLiteral("unknown");
        facts.IsException = false;
    }
    return facts;
}

QString Summary(const TExcFacts& AFacts, const QString& ALogFile)
{
    QString out = ToCrLf(FmtExcMsg(QStringLiteral("RsErrorMessage")));
    // A non-exception shows its class name in place of a message.
    out += AFacts.IsException ? ToCrLf(EnsureDot(AFacts.Message)) : AFacts.ClassName;
    out += QStringLiteral("\r\n   \r\n>>>Log File: ") + ALogFile;
    return out;
}

QString DetailsHead(const TExcFacts& AFacts, const QDateTime& ANow, const QString& AAppTitle,
                    const QString& AExeName)
{
    const QString sep = Separator() + QStringLiteral("\r\n");
    QString out = sep;
    out += ToCrLf(FmtExcMsg(QStringLiteral("RsDetailsIntro"),
                            {ANow.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), AAppTitle, AExeName}));
    out += QStringLiteral("\r\n") + sep;
    out += FmtExcMsg(QStringLiteral("RsExceptionClass"), {AFacts.ClassName}) + QStringLiteral("\r\n");
    if (AFacts.IsException)
        out += ToCrLf(FmtExcMsg(QStringLiteral("RsExceptionMessage"), {EnsureDot(AFacts.Message)})) +
               QStringLiteral("\r\n");
    // Thread information, when present, takes the place of the exception address line.
    if (!AFacts.ThreadInfo.isEmpty())
        out += FmtExcMsg(QStringLiteral("RsThread"), {AFacts.ThreadInfo}) + QStringLiteral("\r\n");
    else
        out += FmtExcMsg(QStringLiteral("RsExceptionAddr"), {QVariant::fromValue<qulonglong>(AFacts.Address)}) +
               QStringLiteral("\r\n");
    out += sep;
    return out;
}

std::vector<void*> CurrentFrames(int ASkip)
{
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    // This routine's own frame is skipped too.
    const int from = std::min(n, ASkip + 1);
    return std::vector<void*>(frames + from, frames + n);
}

QString FrameLines(const std::vector<void*>& AFrames)
{
    QList<quintptr> addresses;
    for (void* f : AFrames)
        addresses.append(reinterpret_cast<quintptr>(f));
    const QList<QString> sources = sourceLines(addresses);
    QString out;
    for (int i = 0; i < addresses.size(); ++i) {
        Dl_info info{};
        // Each line starts with the address as 16 zero-padded hex digits in brackets, then module
        // file name, symbol with hex offset, and source line when known.
        QString line = QStringLiteral("[%1]").arg(addresses[i], 16, 16, QLatin1Char('0'));
        if (dladdr(AFrames[size_t(i)], &info) && info.dli_fname) {
            line += u' ' + QString::fromLocal8Bit(info.dli_fname).section(u'/', -1);
            if (info.dli_sname)
                line += QStringLiteral("  %1 + 0x%2")
                            .arg(demangled(info.dli_sname))
                            .arg(addresses[i] - reinterpret_cast<quintptr>(info.dli_saddr), 0, 16);
        }
        if (!sources[i].isEmpty())
            line += QStringLiteral("  (") + sources[i] + u')';
        out += line + QStringLiteral("\r\n");
    }
    return out;
}

// Takes lines that already carry "[0x…]" addresses, trims them and appends source lines. A line
// without an address gets 0, so both lists stay aligned by index.
QString WithSourceLines(const QString& ASymbolLines)
{
    static const QRegularExpression addr(QStringLiteral("\\[0x([0-9a-fA-F]+)\\]"));
    QStringList lines;
    for (const QString& line : ASymbolLines.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        lines.append(line.trimmed());
    QList<quintptr> addresses;
    for (const QString& line : lines) {
        const auto m = addr.match(line);
        addresses.append(m.hasMatch() ? m.captured(1).toULongLong(nullptr, 16) : 0);
    }
    const QList<QString> sources = sourceLines(addresses);
    QString out;
    for (int i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (!sources[i].isEmpty())
            out += QStringLiteral("  (") + sources[i] + u')';
        out += QStringLiteral("\r\n");
    }
    return out;
}

QString ProcessorLine(const QString& ACpuInfo)
{
    // procValue stops at the first match, so only the first processor listed is described; MHz is
    // rounded (2399.998 gives 2400).
    const QString vendor = procValue(ACpuInfo, QStringLiteral("vendor_id"));
    const QString name = procValue(ACpuInfo, QStringLiteral("model name"));
    const int mhz = qRound(procValue(ACpuInfo, QStringLiteral("cpu MHz")).toDouble());
    QString out = FmtExcMsg(QStringLiteral("RsProcessor"), {vendor, name, mhz});
    const QStringList flags = procValue(ACpuInfo, QStringLiteral("flags")).split(u' ', Qt::SkipEmptyParts);
    // The markers in the report's order, each with the kernel's flag for it.
    static const char* const markers[][2] = {
        {" MMXex", "mmxext"}, {" MMX", "mmx"},         {" SSE", "sse"},         {" SSE2", "sse2"},
        {" SSE3", "pni"},     {" SSSE3", "ssse3"},     {" SSE41", "sse4_1"},    {" SSE42", "sse4_2"},
        {" SSE4A", "sse4a"},  {" SSE5", "sse5"},       {" 3DNow!ex", "3dnowext"}, {" 3DNow!", "3dnow"},
        {" 64 bits", "lm"},   {" DEP", "nx"}};
    // Markers are appended in table order for each flag the kernel lists: flags "sse sse2 pni"
    // give " SSE SSE2 SSE3".
    for (const auto& m : markers)
        if (flags.contains(QLatin1String(m[1])))
            out += QLatin1String(m[0]);
    return out;
}

QString MemoryLine(const QString& AMemInfo)
{
    // The kernel counts in KiB.
    auto mib = [&](const char* AName) {
        // The number before the unit is cut off and divided: "MemTotal: 16318480 kB" gives
        // 16318480 / 1024 = 15936 MiB.
        return procValue(AMemInfo, QLatin1String(AName)).section(u' ', 0, 0).toLongLong() / 1024;
    };
    return FmtExcMsg(QStringLiteral("RsMemory"), {mib("MemTotal"), mib("MemAvailable")});
}

QString OsLine()
{
    // Splitting on '.' and '-' gives the numeric parts: "5.4.2-1" gives 5, 4 and 2, and a missing
    // part counts as 0.
    const QStringList parts = QSysInfo::kernelVersion().split(QRegularExpression(QStringLiteral("[.-]")));
    auto part = [&](int AIndex) { return AIndex < parts.size() ? parts[AIndex].toInt() : 0; };
    return FmtExcMsg(QStringLiteral("RsOSVersion"), {QSysInfo::prettyProductName(), QSysInfo::kernelType(), part(0),
                                                      part(1), part(2), QSysInfo::kernelVersion()});
}

QString MachineLines()
{
    // The OS, processor and memory lines, each ended with CR LF.
    return OsLine() + QStringLiteral("\r\n") + ProcessorLine(readProcFile("/proc/cpuinfo")) + QStringLiteral("\r\n") +
           MemoryLine(readProcFile("/proc/meminfo")) + QStringLiteral("\r\n");
}

}  // namespace ExcReport
