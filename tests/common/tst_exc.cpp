/*
 * Checks the exception helpers and the message-box, exception-hook, dynamic-variable and INI-file
 * utilities through what they produce. Verify and the Raise helpers are made to throw, and their
 * Message() texts are compared. The message-box helpers run against a TMsgBoxAnswerer, which hands
 * out queued answers and records each box's kind, text and caption in call order. GuardCall is
 * tried once per exception class while an answerer and a TBeepCounter watch, then under a
 * temporary hook that is put back afterwards. TDynVars and TbwIniFile are checked through lookups
 * and through the bytes written to a temporary file.
 */
#include <gtest/gtest.h>

#include "common/base/bwDynVars.h"
#include "common/base/bwExc.h"
#include "common/base/bwIniFile.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(Verify, TextsAndDefault)
{
    // A true condition never formats anything. "%d" with a string argument raises in bwFormat, so
    // the absence of a throw shows that the text and arguments go unused.
    EXPECT_NO_THROW(Verify(true, QStringLiteral("%d"), {QStringLiteral("not formatted")}));
    try {
        // With no text, the message falls back to a fixed default.
        Verify(false);
        FAIL();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Verify Failed!"));
    }
    try {
        // The arguments are substituted in order: 7 fills %d and TB_X fills %s.
        Verify(false, QStringLiteral("bad id %d in %s"), {7, QStringLiteral("TB_X")});
        FAIL();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("bad id 7 in TB_X"));
    }
    // A file name with a percent sign is shown as it stands.
    try {
        Verify(false, QStringLiteral("C:/100% sure.txt"));
        FAIL();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("C:/100% sure.txt"));
    }
}

TEST(Verify, ConventionalApplicationErrors)
{
    try {
        // RaiseUnhandledBranch throws the base EbwException, not EVerifyException. The routine
        // name follows a fixed prefix and is followed by a trailing space.
        RaiseUnhandledBranch(QStringLiteral("TFoo.Bar"));
        FAIL();
    } catch (const EbwException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("(case 语句或if语句中的else )条件分支没有处理.例程:TFoo.Bar "));
        EXPECT_FALSE(dynamic_cast<const EVerifyException*>(&e));
    }
    try {
        // The not-implemented message is a fixed English prefix followed by the routine name.
        RaiseNotImplemented(QStringLiteral("TLzmaStream.Seek"));
        FAIL();
    } catch (const EbwException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Doesn't implement: TLzmaStream.Seek"));
    }
    try {
        // RaiseBeep throws EBeepException carrying a fixed message.
        RaiseBeep();
        FAIL();
    } catch (const EBeepException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("EBeepException..."));
    }
}

TEST(MessageBox, ResultsAndCaptions)
{
    // Answers are handed out in queue order, one per question box. The info and warning boxes at
    // the end take none of them but are still recorded.
    TMsgBoxAnswerer boxes;
    boxes.Queue(mrYes);
    boxes.Queue(mrNo);
    boxes.Queue(mrNo);
    boxes.Queue(mrCancel);
    boxes.Queue(mrOk);  // a box closed some other way counts as Cancel
    // Yes maps to true, and "x" fills the %s, which gives the recorded text "Delete x?".
    EXPECT_TRUE(AskYesNo(QStringLiteral("Delete %s?"), {QStringLiteral("x")}));
    EXPECT_FALSE(AskYesNo(QStringLiteral("Again?")));
    // An explicit caption replaces the default one, as the third recorded box shows.
    EXPECT_EQ(AskYesNoCancel(QStringLiteral("Save?"), {}, QStringLiteral("Mine")), mrNo);
    EXPECT_EQ(AskYesNoCancel(QStringLiteral("Save?")), mrCancel);
    // This call receives the queued mrOk, which is reported as mrCancel.
    EXPECT_EQ(AskYesNoCancel(QStringLiteral("Save?")), mrCancel);
    // A caption of only spaces falls back to the default caption. With no arguments, the "%" in
    // the text stays as it is.
    ShowInfo(QStringLiteral("100% done"), {}, QStringLiteral("   "));
    // With arguments, "%%" collapses to one percent sign, so "50" followed by "%" gives "50%".
    ShowWarning(QStringLiteral("%s%%"), {QStringLiteral("50")});

    // There are seven boxes: five questions, then the info box at index 5 and the warning at index
    // 6.
    ASSERT_EQ(boxes.Count(), 7);
    EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("Delete x?"));
    EXPECT_EQ(boxes.Boxes()[0].Kind, TMsgBoxKind::YesNo);
    EXPECT_EQ(boxes.Boxes()[0].Caption, QStringLiteral("Tessel Vellumbook"));
    EXPECT_EQ(boxes.Boxes()[2].Caption, QStringLiteral("Mine"));
    EXPECT_EQ(boxes.Boxes()[2].Kind, TMsgBoxKind::YesNoCancel);
    EXPECT_EQ(boxes.Boxes()[5].Text, QStringLiteral("100% done"));
    EXPECT_EQ(boxes.Boxes()[5].Caption, QStringLiteral("Tessel Vellumbook"));
    EXPECT_EQ(boxes.Boxes()[6].Text, QStringLiteral("50%"));
}

TEST(MessageBox, WarnAndAbortShowsThenAbortsSilently)
{
    TMsgBoxAnswerer boxes;
    // A true condition shows no box and throws nothing.
    EXPECT_NO_THROW(WarnAndAbort(true, QStringLiteral("never shown")));
    EXPECT_EQ(boxes.Count(), 0);
    // A false condition shows a warning box with the formatted text and then throws EAbort.
    EXPECT_THROW(WarnAndAbort(false, QStringLiteral("Name %s taken"), {QStringLiteral("a")}), EAbort);
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Boxes()[0].Kind, TMsgBoxKind::Warning);
    EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("Name a taken"));
    // ShowCheckLog shows a box either way, and its second argument decides whether EAbort follows.
    // That is why the count goes from 1 to 3.
    EXPECT_THROW(ShowCheckLog(QStringLiteral("x"), true), EAbort);
    EXPECT_NO_THROW(ShowCheckLog(QStringLiteral("x"), false));
    EXPECT_EQ(boxes.Count(), 3);
}

TEST(ExceptionHook, DefaultHandlingPerClass)
{
    TMsgBoxAnswerer boxes;
    TBeepCounter beeps;
    // GuardCall returns false when the callable throws and true when it returns. EAbort is
    // swallowed without any box.
    EXPECT_FALSE(GuardCall([] { throw EAbort(); }));
    EXPECT_EQ(boxes.Count(), 0);
    // EBeepException produces one beep and no box.
    EXPECT_FALSE(GuardCall([] { RaiseBeep(); }));
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(boxes.Count(), 0);
    // EVerifyException is shown as a warning box with its message as the text.
    EXPECT_FALSE(GuardCall([] { Verify(false, QStringLiteral("checked")); }));
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Boxes()[0].Kind, TMsgBoxKind::Warning);
    EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("checked"));
    EXPECT_TRUE(GuardCall([] {}));

    // A hook sees everything that escapes, including foreign exceptions.
    QStringList seen;
    // The hook receives each escaping exception as an exception_ptr and records its class name.
    // SetExceptionHook returns the hook it replaced, so that hook can be restored before the
    // check.
    auto previous = SetExceptionHook([&](std::exception_ptr p) {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            seen << ExceptionClassName(e);
        }
    });
    GuardCall([] { throw std::runtime_error("x"); });
    // RaiseAppError throws the base EbwException. A std exception is named with its namespace.
    GuardCall([] { RaiseAppError(QStringLiteral("y")); });
    SetExceptionHook(previous);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("std::runtime_error"), QStringLiteral("EbwException")}));
}

TEST(DynVars, CaseInsensitiveNamesLaterValueWins)
{
    TDynVars bag;
    bag.SetValue(QStringLiteral("FieldName"), 1);
    // Names match regardless of case, so FIELDNAME overwrites the FieldName entry: the count stays
    // at 1 and the value becomes 2.
    bag.SetValue(QStringLiteral("FIELDNAME"), 2);
    EXPECT_EQ(bag.Count(), 1);
    EXPECT_EQ(bag.Value(QStringLiteral("fieldname")).toInt(), 2);
    EXPECT_FALSE(bag.Value(QStringLiteral("missing")).isValid());
    // DVV on an absent name creates the entry, as the Contains check then shows.
    bag.DVV(QStringLiteral("Created"));
    EXPECT_TRUE(bag.Contains(QStringLiteral("created")));
    TDynVars other;
    other.SetValue(QStringLiteral("fieldName"), 3);
    other.SetValue(QStringLiteral("Extra"), QStringLiteral("e"));
    // Assign merges rather than replaces. Created is kept, fieldName overwrites the existing entry
    // with 3 and Extra is added, giving 3 entries.
    bag.Assign(other);
    EXPECT_EQ(bag.Count(), 3);
    EXPECT_EQ(bag.Value(QStringLiteral("FieldName")).toInt(), 3);
}

TEST(IniFile, KeepsOrderAndComments)
{
    TTempHome home;
    const QString path = home.FilePath(QStringLiteral("a.ini"));
    // The file uses CRLF endings, has a comment before the first section and a blank line between
    // the two sections.
    WriteWholeFile(path, "; top comment\r\n[COMMON]\r\nLOGLEVEL=3\r\nzeta=1\r\n\r\n[NOTEBASE]\r\nRecent0=/a b/c.db\r\n");
    TbwIniFile ini(path);
    // Section and key lookups ignore case.
    EXPECT_EQ(ini.ReadString(QStringLiteral("common"), QStringLiteral("loglevel")), QStringLiteral("3"));
    // A missing key returns the given default, 9.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("COMMON"), QStringLiteral("missing"), 9), 9);
    // A newline in a value is written as a space. A new key goes to the end of its section, ahead
    // of the blank line.
    ini.WriteString(QStringLiteral("COMMON"), QStringLiteral("alpha"), QStringLiteral("x\ny"));
    // An existing key matched in another case keeps its stored spelling Recent0; only its value
    // changes.
    ini.WriteString(QStringLiteral("NOTEBASE"), QStringLiteral("recent0"), QStringLiteral("/d.db"));
    // A new section is appended at the end of the file.
    ini.WriteString(QStringLiteral("MRS"), QStringLiteral("k"), QStringLiteral("v"));
    ini.UpdateFile();
    EXPECT_EQ(ReadWholeFile(path),
              QByteArray("; top comment\r\n[COMMON]\r\nLOGLEVEL=3\r\nzeta=1\r\nalpha=x y\r\n\r\n[NOTEBASE]\r\n"
                         "Recent0=/d.db\r\n[MRS]\r\nk=v\r\n"));
}

}  // namespace
