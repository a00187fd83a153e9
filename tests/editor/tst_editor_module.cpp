// The editor module: frames per document kind on the editor site, the active
// sheet, and saving or closing every sheet.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "support/GuiTry.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "support/TestSupport.h"
#include "tst_editor_doubles.h"

namespace {

// Node types of each frame kind, in kind order.
const QList<int> KindTypes[efkCount] = {{1}, {2}, {3}, {10}, {40, 41, 43, 44}};

// A bare window standing in for the main window: its editor site has the
// background page only, the frame pages are made on demand.
class EditorModule : public ::testing::Test {
protected:
    // Builds a window whose editor site holds only the background page at index 0. It then
    // replaces the frame factory of every kind with one that makes a named TTestFrame for that
    // kind's types.
    void SetUp() override
    {
        auto* box = new QVBoxLayout(&FWindow);
        FSite = new QStackedWidget;
        auto* background = new QWidget;
        background->setObjectName(QStringLiteral("shtBackPic"));
        FSite->addWidget(background);
        box->addWidget(FSite);
        FWindow.show();
        FDM.SetEditorSite(FSite);
        for (int k = 0; k < efkCount; ++k)
            FPrevious[k] = TEditorDM::RegisterFrame(TEditorFrameKind(k), [k](QWidget* APage) {
                auto* frame = new TTestFrame(APage, KindTypes[k]);
                frame->setObjectName(QStringLiteral("frame%1").arg(k));
                return frame;
            });
        GEditorCalls.clear();
    }
    void TearDown() override
    {
        for (int k = 0; k < efkCount; ++k)
            TEditorDM::RegisterFrame(TEditorFrameKind(k), FPrevious[k]);
    }

    // The cast holds because every registered factory makes TTextSheet sheets.
    TTextSheet* Sheet(int ADocType, const QString& AName)
    {
        auto* sheet = static_cast<TTextSheet*>(FDM.NewSheet(ADocType));
        sheet->setObjectName(AName);
        return sheet;
    }
    // Sets the flag directly, so a save is due without any typing.
    void MakeModified(TTextSheet* ASheet) { ASheet->Edit()->document()->setModified(true); }

    QWidget FWindow;
    QStackedWidget* FSite = nullptr;
    TEditorDM FDM;
    TEditorFrameFactory FPrevious[efkCount];
};

TEST_F(EditorModule, EachKindHasOneFrameOnItsOwnSitePage)
{
    const struct {
        int Type;
        const char* Page;
    } cases[] = {{1, "shtRVF"},   {2, "shtMHT"},   {3, "shtImage"}, {10, "shtExt"},
                 {40, "shtOltp"}, {41, "shtOltp"}, {43, "shtOltp"}, {44, "shtOltp"}};
    // Types 40 to 44 share the tool page. A page index above 0 means the frame is not on the
    // background page.
    for (const auto& c : cases) {
        TEditorFrame* frame = FDM.GetEditorFrame(c.Type);
        ASSERT_NE(frame, nullptr) << c.Type;
        EXPECT_EQ(frame->parentWidget()->objectName(), QLatin1String(c.Page)) << c.Type;
        EXPECT_EQ(FSite->indexOf(frame->parentWidget()) > 0, true) << c.Type;
        // A second lookup returns the same frame instead of making another one.
        EXPECT_EQ(FDM.GetEditorFrame(c.Type), frame) << "made once";
        EXPECT_TRUE(frame->Supports(c.Type));
    }
    // One background page plus five kind pages, even though eight types were looked up.
    EXPECT_EQ(FSite->count(), 6);
    EXPECT_EQ(FSite->widget(0)->objectName(), QStringLiteral("shtBackPic"));
}

TEST_F(EditorModule, TypesWithoutAFrameRaiseTheUnhandledBranchError)
{
    for (int type : {0, 4, 9, 17, 25, 30, 42, 45, -1}) {
        try {
            // Types outside the kind table, including 42, which lies between the tool types, raise
            // an error naming TEditorDM.GetEditorFrame. NewSheet fails the same way.
            FDM.GetEditorFrame(type);
            ADD_FAILURE() << "no error for type " << type;
        } catch (const EbwException& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("TEditorDM.GetEditorFrame"))) << type;
        }
        EXPECT_THROW(FDM.NewSheet(type), EbwException) << type;
    }
    // A kind in the table whose frame was never registered has no branch either.
    TEditorDM::RegisterFrame(efkImage, nullptr);
    EXPECT_THROW(FDM.GetEditorFrame(3), EbwException);
    EXPECT_EQ(FDM.Frame(efkImage), nullptr);
}

TEST_F(EditorModule, FrameRefusesTypesItDoesNotShow)
{
    TEditorFrame* tools = FDM.GetEditorFrame(40);
    try {
        // The message joins the frame class and method with the suffix given to VerifySupports,
        // and the refused call adds no page.
        tools->NewSheet(1);
        ADD_FAILURE() << "no error";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TTestFrame.NewSheet: test frame"));
    }
    EXPECT_EQ(tools->PgcEdtrCont()->count(), 0);
}

TEST_F(EditorModule, SaveAllVisitsKindsInOrderAndEachFrameLastPageFirst)
{
    // Created out of kind order, so the order below comes from the module.
    for (auto [type, name] :
         {std::pair{44, "calc"}, {10, "ext"}, {1, "rich1"}, {3, "image"}, {2, "web"}, {1, "rich2"}, {43, "units"}})
        MakeModified(Sheet(type, QLatin1String(name)));
    Sheet(1, QStringLiteral("unmodified"));

    GEditorCalls.clear();
    FDM.SaveAllEdtrSheet();
    EXPECT_EQ(GEditorCalls, (QStringList{"save:rich2", "save:rich1", "save:web", "save:image", "save:ext", "save:units",
                                         "save:calc"}));
}

TEST_F(EditorModule, CloseAllFreesEverySheetWithoutSaving)
{
    QList<QPointer<TEditorSheet>> sheets;
    for (int type : {1, 1, 2, 3, 10, 41}) {
        TTextSheet* sheet = Sheet(type, QStringLiteral("s%1").arg(sheets.size()));
        MakeModified(sheet);
        sheets << sheet;
    }
    FDM.SetActiveSheet(sheets.at(0));
    GEditorCalls.clear();

    // Every sheet is freed, none of them saved even though all are modified. The active sheet is
    // cleared and the frames remain.
    FDM.CloseAllEdtrSheet();
    for (const auto& sheet : sheets)
        EXPECT_TRUE(sheet.isNull());
    EXPECT_FALSE(GEditorCalls.contains(QStringLiteral("save:s0")));
    EXPECT_EQ(GEditorCalls.filter(QStringLiteral("save:")).size(), 0);
    EXPECT_EQ(FDM.ActiveSheet(), nullptr);
    EXPECT_NE(FDM.Frame(efkRichText), nullptr) << "frames stay";
}

TEST_F(EditorModule, CloseEdtrSheetSavesFirst)
{
    QPointer<TTextSheet> kept = Sheet(1, QStringLiteral("kept"));
    QPointer<TTextSheet> closing = Sheet(1, QStringLiteral("closing"));
    MakeModified(closing);
    GEditorCalls.clear();
    // Saves the modified sheet before freeing it and returns true. The other sheet of the same
    // frame is left alone.
    EXPECT_TRUE(FDM.CloseEdtrSheet(closing));
    EXPECT_TRUE(closing.isNull());
    EXPECT_FALSE(kept.isNull());
    EXPECT_EQ(GEditorCalls, QStringList{"save:closing"});
}

TEST_F(EditorModule, ActiveSheetShowsItsFramePageAndNilShowsTheBackground)
{
    TTextSheet* rich = Sheet(1, QStringLiteral("rich"));
    TTextSheet* image = Sheet(3, QStringLiteral("image"));
    EXPECT_EQ(FDM.ActiveSheet(), nullptr);
    EXPECT_EQ(FDM.ActiveEditorFrame(), nullptr);

    // Activating a sheet brings its frame's page to the front of the site.
    FDM.SetActiveSheet(image);
    EXPECT_EQ(FDM.ActiveSheet(), image);
    EXPECT_EQ(FDM.ActiveEditorFrame(), image->EditorFrame());
    EXPECT_EQ(FSite->currentWidget()->objectName(), QStringLiteral("shtImage"));
    EXPECT_TRUE(FDM.IsActive(image->EditorFrame()));
    EXPECT_FALSE(FDM.IsActive(rich->EditorFrame()));

    FDM.SetActiveSheet(rich);
    EXPECT_EQ(FDM.ActiveSheet(), rich);
    EXPECT_EQ(FSite->currentWidget()->objectName(), QStringLiteral("shtRVF"));

    // A null sheet shows the background page at index 0 and clears both the active sheet and the
    // active frame.
    FDM.SetActiveSheet(nullptr);
    EXPECT_EQ(FSite->currentIndex(), 0);
    EXPECT_EQ(FDM.ActiveSheet(), nullptr);
    EXPECT_EQ(FDM.ActiveEditorFrame(), nullptr);
}

TEST_F(EditorModule, FrameTakesOnlyItsOwnSheetsAndTellsOfEachChangeOnce)
{
    TTextSheet* rich1 = Sheet(1, QStringLiteral("rich1"));
    TTextSheet* rich2 = Sheet(1, QStringLiteral("rich2"));
    TTextSheet* web = Sheet(2, QStringLiteral("web"));
    TEditorFrame* frame = rich1->EditorFrame();
    GEditorCalls.clear();

    // The frame reports a change of its own active sheet once, through ActiveSheetChanged.
    frame->SetActiveSheet(rich2);
    EXPECT_EQ(frame->ActiveSheet(), rich2);
    EXPECT_EQ(GEditorCalls, QStringList{"changed:frame0"});

    try {
        // A sheet from another frame is rejected with this exact message, and the frame keeps its
        // active sheet.
        frame->SetActiveSheet(web);
        ADD_FAILURE() << "a sheet of another frame was taken";
    } catch (const EbwException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("指定的sheet不属于这个page control"));
    }
    EXPECT_EQ(frame->ActiveSheet(), rich2);

    GEditorCalls.clear();
    frame->SetActiveSheet(nullptr);
    EXPECT_EQ(GEditorCalls, QStringList{"changed:frame0"});
}

TEST_F(EditorModule, ModelessDialogsFollowTheActiveSheet)
{
    TTextSheet* rich1 = Sheet(1, QStringLiteral("rich1"));
    TTextSheet* rich2 = Sheet(1, QStringLiteral("rich2"));
    TTextSheet* web = Sheet(2, QStringLiteral("web"));
    TTextSheet* image = Sheet(3, QStringLiteral("image"));
    // Only the modeless dialog hooks are compared. Saves and frame changes in the log are filtered
    // out.
    const auto dialogs = [] { return GEditorCalls.filter(QStringLiteral("dlg:")); };

    const struct {
        TTextSheet* From;
        TTextSheet* To;
        QStringList Calls;
    } cases[] = {
        {rich1, rich2, {}},              // rich text to rich text keeps find and replace
        {rich1, image, {"dlg:rich1:0"}}, // leaving rich text closes them
        {rich1, nullptr, {"dlg:rich1:0"}},
        {rich1, web, {"dlg:rich1:0", "dlg:web:1"}}, // entering a web archive re-hooks it
        {web, rich1, {"dlg:web:0"}},
        {web, nullptr, {"dlg:web:0"}},
        {image, rich1, {}},
    };
    for (const auto& c : cases) {
        FDM.SetActiveSheet(c.From);
        GEditorCalls.clear();
        // From is activated first and the log cleared, so only the calls made by the switch itself
        // are compared.
        FDM.SetActiveSheet(c.To);
        EXPECT_EQ(dialogs(), c.Calls) << c.From->objectName().toStdString() << " to "
                                      << (c.To ? c.To->objectName().toStdString() : "nil");
    }
}

TEST_F(EditorModule, SheetsBelongToAPageStackAndHoldOneControl)
{
    QWidget plain;
    // A sheet needs a page stack as its parent; a plain widget fails verification.
    EXPECT_THROW(TTextSheet(&plain, 1), EVerifyException);

    TTextSheet* sheet = Sheet(1, QStringLiteral("s"));
    EXPECT_EQ(sheet->Editor(), sheet->Edit());
    EXPECT_EQ(sheet->EditorFrame(), FDM.Frame(efkRichText));
    // A second child control makes Editor() fail, since a sheet must hold exactly one.
    new QWidget(sheet);
    EXPECT_THROW(sheet->Editor(), EVerifyException);

    // A page stack outside any editor frame has no frame to answer.
    QWidget host;
    auto* pages = new QStackedWidget(&host);
    // A page stack that is not inside an editor frame has no frame to report, so EditorFrame
    // fails.
    TTextSheet loose(pages, 1);
    EXPECT_THROW(loose.EditorFrame(), EVerifyException);
}

TEST_F(EditorModule, SetFocusMovesIntoTheSheetOnlyWhenOutside)
{
    TTextSheet* sheet = Sheet(1, QStringLiteral("s"));
    FDM.SetActiveSheet(sheet);
    // The window is activated first so that focus can land inside it.
    FWindow.activateWindow();
    sheet->SetFocus();
    VB_TRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(sheet->Edit()));
}

TEST_F(EditorModule, ToolFrameMakesTheRegisteredToolSheets)
{
    // The module's own tool frame, not the test double.
    TEditorDM::RegisterFrame(efkToolModule, FPrevious[efkToolModule]);
    const TToolSheetFactory previous = TOltpEditorFrame::RegisterSheet(
        43, [](QStackedWidget* APages) -> TEditorSheet* { return new TTextSheet(APages, 43); });

    auto* frame = qobject_cast<TOltpEditorFrame*>(FDM.GetEditorFrame(44));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(FDM.GetEditorFrame(40), frame);
    // The tool frame accepts all four tool types but nothing else, 42 included.
    for (int type : {40, 41, 43, 44})
        EXPECT_TRUE(frame->Supports(type)) << type;
    for (int type : {0, 1, 42, 45})
        EXPECT_FALSE(frame->Supports(type)) << type;

    TEditorSheet* units = FDM.NewSheet(43);
    EXPECT_EQ(units->GetDocType(), 43);
    EXPECT_EQ(units->EditorFrame(), frame);
    // Type 44 is supported but has no registered sheet, and type 1 is not supported; both fail in
    // TOltpEditorFrame.NewSheet.
    for (int type : {44, 1}) {
        try {
            frame->NewSheet(type);
            ADD_FAILURE() << "no error for type " << type;
        } catch (const EbwException& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("TOltpEditorFrame.NewSheet"))) << type;
        }
    }
    // Only the units sheet was added to the page stack.
    EXPECT_EQ(frame->PgcEdtrCont()->count(), 1);
    TOltpEditorFrame::RegisterSheet(43, previous);
}

TEST(EditorModuleAccess, InitCreatesOneModuleAndFreesIt)
{
    ASSERT_EQ(EditorDM(), nullptr);
    // A second InitEditorDM(true) keeps the existing module, which is owned by the application
    // object. InitEditorDM(false) frees it and clears the accessor.
    InitEditorDM(true);
    TEditorDM* dm = EditorDM();
    ASSERT_NE(dm, nullptr);
    InitEditorDM(true);
    EXPECT_EQ(EditorDM(), dm);
    EXPECT_EQ(dm->parent(), QCoreApplication::instance());
    QPointer<TEditorDM> watch = dm;
    InitEditorDM(false);
    EXPECT_EQ(EditorDM(), nullptr);
    EXPECT_TRUE(watch.isNull());
}

} // namespace
