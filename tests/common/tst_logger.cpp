/*
 * Exercises TbwLogger by writing to temporary log files and reading the bytes back. The tests
 * cover line heads and level filtering, size-based rotation when the logger is opened, nested
 * exception text from GetAllExcMsg, LogExc output and whole lines under concurrent writers. They
 * also check the single global instance and reading the level from an INI file. Each log is
 * expected to start with a UTF-8 byte order mark and to end lines with CRLF, which logLines strips
 * and splits on. Most loggers sit in their own braces so they are destroyed before their file is
 * read.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <thread>
#include <vector>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "tests/support/TestSupport.h"

namespace {

// The UTF-8 byte order mark expected at the start of each log file.
const QByteArray kBom("\xEF\xBB\xBF");

// Splitting on CRLF leaves an empty piece after the final line end. Dropping it makes the count
// equal the number of lines written.
QStringList logLines(const QString& path)
{
    QByteArray all = ReadWholeFile(path);
    if (all.startsWith(kBom))
        all.remove(0, 3);
    QStringList lines = QString::fromUtf8(all).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Logging from a separate named function lets the line head be checked for the calling routine's
// name.
void logFromNamedRoutine(TbwLogger& log)
{
    log.Warning("loaded %d of %s", {3, QStringLiteral("x")});
}

TEST(Logger, LineHeadAndLevels)
{
    TTempHome home;
    const QString path = home.FilePath(QStringLiteral("t.log"));
    {
        // llNone makes the logger fall back to llWarning, as LogLevel shows.
        TbwLogger log(llNone, path);
        EXPECT_EQ(log.LogLevel(), llWarning);
        logFromNamedRoutine(log);
        log.Info("hidden at warning level");
        // The If forms log only when the condition is true, and they return it. The forced line is
        // written at info even though the logger is at warning.
        EXPECT_TRUE(log.InfoIf(true, "forced %s", {QStringLiteral("info")}));
        EXPECT_FALSE(log.ErrorIf(false, "never"));
        // With no arguments the text is written as it stands, "%" included.
        log.Error("50% raw");
        // A format that does not fit its arguments is written unformatted instead of raising.
        log.Error("bad %d", {QStringLiteral("x")});
        log.SetLogLevel(llError);
        log.Warning("hidden at error level");
        log.SetLogLevel(llInfo);
        log.Info("visible");
    }
    const QByteArray raw = ReadWholeFile(path);
    ASSERT_TRUE(raw.startsWith(kBom));
    EXPECT_TRUE(raw.endsWith("\r\n"));
    const QStringList lines = logLines(path);
    // Five lines: the warning, the forced info, two errors and the final info.
    ASSERT_EQ(lines.size(), 5) << lines.join(u'|').toStdString();
    // Each head holds the time to milliseconds, the level padded to seven characters, "at", a
    // routine name, a comma and a number, then ">>".
    const QRegularExpression head(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} (ERROR  |WARNING|INFO   ) at [^>]+,\d+>>)"));
    for (const QString& l : lines)
        EXPECT_TRUE(head.match(l).hasMatch()) << l.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" WARNING at ")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("logFromNamedRoutine,")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(">>loaded 3 of x")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" INFO    at ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(">>forced info")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(">>50% raw")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(">>bad %d")));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral(">>visible")));
}

TEST(Logger, RotationAtTheLimit)
{
    TTempHome home;
    const QString path = home.FilePath(QStringLiteral("prog.log"));
    // The separator appended when an existing log is opened and kept.
    const QByteArray separator("\r\n    ========================    \r\n\r\n");

    struct Case {
        qint64 size;
        QStringList taken;
        QString rotatedTo;  // empty: appended
    };
    const Case cases[] = {
        {TbwLogger::MaxFileSize, {}, QString()},
        {TbwLogger::MaxFileSize + 1, {}, QStringLiteral("prog.1.log")},
        {TbwLogger::MaxFileSize + 1, {QStringLiteral("prog.1.log"), QStringLiteral("prog.2.log")},
         QStringLiteral("prog.3.log")},
    };
    for (const Case& c : cases) {
        // Each row starts from an empty directory so earlier rotations do not occupy the numbered
        // names.
        QDir(home.Path()).removeRecursively();
        QDir().mkpath(home.Path());
        for (const QString& t : c.taken)
            WriteWholeFile(home.FilePath(t), "old");
        WriteWholeFile(path, QByteArray(c.size, 'a'));
        { TbwLogger log(llWarning, path); }
        const QByteArray now = ReadWholeFile(path);
        if (c.rotatedTo.isEmpty()) {
            EXPECT_EQ(now.size(), c.size + separator.size());
            EXPECT_TRUE(now.endsWith(separator));
        } else {
            EXPECT_EQ(now, kBom) << c.rotatedTo.toStdString();
            EXPECT_EQ(QFileInfo(home.FilePath(c.rotatedTo)).size(), c.size);
            for (const QString& t : c.taken)
                EXPECT_EQ(ReadWholeFile(home.FilePath(t)), QByteArray("old"));
        }
    }
}

TEST(Logger, NestedExceptionText)
{
    // A three-level chain: the two project exceptions take the next exception_ptr as their cause,
    // and the innermost is a plain std exception.
    std::exception_ptr innermost = std::make_exception_ptr(std::runtime_error("disk gone"));
    std::exception_ptr middle = std::make_exception_ptr(EVerifyException(QStringLiteral("read failed"), innermost));
    EbwException outer(QStringLiteral("Open failed"), middle);
    const QString text = GetAllExcMsg(outer);
    const QStringList blocks = text.split(QStringLiteral("\r\n\r\n  -----Nested Exception-----\r\n"));
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_TRUE(blocks[0].startsWith(QStringLiteral("  Exc_Class: EbwException\r\n  Exc_Msg: Open failed\r\n  Stk_Trc: ")));
    EXPECT_TRUE(blocks[1].startsWith(QStringLiteral("  Exc_Class: EVerifyException\r\n  Exc_Msg: read failed\r\n")));
    // A std exception has an empty trace, so its block ends right after "Stk_Trc: ".
    EXPECT_EQ(blocks[2], QStringLiteral("  Exc_Class: std::runtime_error\r\n  Exc_Msg: disk gone\r\n  Stk_Trc: "));
    // Our own exceptions carry a demangled trace naming the routine that raised them.
    EXPECT_TRUE(blocks[0].contains(QStringLiteral("testing::Test::Run()"))) << blocks[0].toStdString();

    // std::throw_with_nested chains are followed as well.
    try {
        try {
            throw std::runtime_error("inner");
        } catch (...) {
            // std::throw_with_nested wraps the active exception, so the two-exception chain yields
            // exactly one separator.
            std::throw_with_nested(std::logic_error("outer"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(GetAllExcMsg(e).count(QStringLiteral("-----Nested Exception-----")), 1);
    }
}

TEST(Logger, LogExcCallerPart)
{
    TTempHome home;
    const QString path = home.FilePath(QStringLiteral("e.log"));
    {
        TbwLogger log(llWarning, path);
        // Without caller text, the exception block follows ">>" directly and is logged at warning.
        log.LogExc(std::runtime_error("boom"));
        // Caller text is formatted and written on its own line as CallerData, ahead of the
        // exception block.
        log.LogExc(std::runtime_error("boom"), "Docbase: %s", {QStringLiteral("a.db")});
        // The last argument sets the level. Info is below the logger's warning level, so nothing
        // is written.
        log.LogExc(std::runtime_error("quiet"), "x", {}, llInfo);
    }
    const QString all = QString::fromUtf8(ReadWholeFile(path).mid(3));
    EXPECT_TRUE(all.contains(QStringLiteral(">>  Exc_Class: std::runtime_error\r\n  Exc_Msg: boom\r\n")));
    EXPECT_TRUE(all.contains(QStringLiteral(" WARNING at ")));
    EXPECT_TRUE(all.contains(QStringLiteral(">>\r\n  CallerData: Docbase: a.db\r\n  Exc_Class: std::runtime_error")));
    EXPECT_FALSE(all.contains(QStringLiteral("quiet")));
}

TEST(Logger, ConcurrentWritersGiveWholeLines)
{
    TTempHome home;
    const QString path = home.FilePath(QStringLiteral("c.log"));
    // Eight threads write 200 lines each. Every line ends with 40 copies of a letter tied to its
    // thread.
    constexpr int kThreads = 8, kLines = 200;
    {
        TbwLogger log(llInfo, path);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i)
                    log.Info("thread %d line %d %s", {t, i, QString(40, QChar(u'a' + t))});
            });
        for (auto& th : threads)
            th.join();
    }
    const QStringList lines = logLines(path);
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // The pattern requires one letter repeated 40 times at the line's end, so text from two
    // writers mixed into one line fails to match.
    const QRegularExpression whole(QStringLiteral(R"(>>thread (\d) line (\d+) ([a-h])\3{39}$)"));
    QVector<int> perThread(kThreads, 0);
    for (const QString& l : lines) {
        auto m = whole.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(3), QString(QChar(u'a' + t)));
        ++perThread[t];
    }
    // Each thread's count must reach 200, so no line is lost.
    for (int n : perThread)
        EXPECT_EQ(n, kLines);
}

TEST(Logger, SingleInstanceAndSettingsLevel)
{
    ASSERT_NE(logger(), nullptr);  // the test main initialised it
    try {
        // A second InitLogger raises EAssertionFailed.
        InitLogger(llInfo);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("只能初始化一次logger")));
    }

    TTempHome home;
    const QString ini = home.FilePath(QStringLiteral("vellumbook.ini"));
    const QString path = home.FilePath(QStringLiteral("s.log"));
    TbwLogger log(llWarning, path);
    struct {
        const char* value;
        TLogLevel from, to;
    } cases[] = {{"3", llWarning, llInfo}, {"1", llInfo, llError}, {"2", llError, llWarning}, {"7", llInfo, llInfo}};
    for (auto& c : cases) {
        WriteWholeFile(ini, QByteArray("[COMMON]\r\nLOGLEVEL=") + c.value + "\r\n");
        log.SetLogLevel(c.from);
        // Reads LOGLEVEL from the [COMMON] section of the given INI file.
        log.LoadLevelFromSettings(ini);
        EXPECT_EQ(log.LogLevel(), c.to) << c.value;
    }
    // Loading a level logs the value that was read, here the 3 from the first row.
    EXPECT_TRUE(QString::fromUtf8(ReadWholeFile(path)).contains(QStringLiteral(">>log level is: 3")));
}

}  // namespace
