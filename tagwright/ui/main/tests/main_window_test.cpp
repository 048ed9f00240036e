// The main window: its layout, the palette's drags, the five commands, and the test print
// through the private cupsd to the printer's socket.
#include "tagwright/fm_main.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>

#include <array>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "main_fixture.h"
#include "platform/text.h"
#include "platform/tsclib.h"
#include "platform/ui.h"
#include "tagwright/label_control.h"
#include "tagwright/label_print_rec.h"
#include "tagwright/my_zip.h"
#include "tagwright/page_set.h"
#include "tagwright/test_print.h"

namespace tagwright::testing {
namespace {

namespace tspl = platform::tsclib::tspl;
using platform::ui::Answer;
using platform::ui::Box;

// Each test gets a shown window in form_ whose dialogs the fixture answers. Message boxes are
// recorded in boxes_ and answered Ok. Each file dialog's request goes to requests_, and its answer
// is taken from the front of answers_.
class MainWindow : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    // A skipped or failed base setup leaves form_ null, with no interceptor or runner installed.
    if (IsSkipped() || HasFatalFailure()) return;
    platform::ui::SetMessageBoxInterceptor([this](const Box& box) {
      boxes_.push_back(box);
      return Answer::Ok;
    });
    // Answers are used in the order they were queued, and nullopt stands for a cancelled dialog. A
    // dialog with no queued answer fails the test and is treated as cancelled.
    TForm1::SetFileDialogRunner(
        [this](QWidget*, const FileDialogRequest& request) -> std::optional<std::string> {
          requests_.push_back(request);
          if (answers_.empty()) {
            ADD_FAILURE() << "a file dialog nobody answers";
            return std::nullopt;
          }
          std::optional<std::string> answer = answers_.front();
          answers_.pop_front();
          return answer;
        });
    form_ = Show();
  }
  void TearDown() override {
    // Both hooks are static and outlive the fixture, so they are reset here or the next test would
    // inherit them.
    TForm1::SetFileDialogRunner({});
    TForm1::SetDragStarter({});
    forms_.clear();
    PrinterTest::TearDown();
  }

  // A main window at its design size, shown, with its list of printers.
  TForm1* Show() {
    // forms_ owns every window a test makes, so a second window from Show lives until TearDown.
    forms_.push_back(std::make_unique<TForm1>());
    TForm1* form = forms_.back().get();
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
    // FormCreate fills CbPrintChose from a helper thread. Waiting here lets tests pick the
    // fixture's queue straight away.
    EXPECT_TRUE(QTest::qWaitFor([form] { return form->PrintersListed(); }, kListWaitMs));
    return form;
  }
  // Far beyond what the printer list may take, even of a printing system that does not
  // answer.
  static constexpr int kListWaitMs = 60000;

  // 创建, confirmed with the page setup dialog's settings as the dialog starts them, or
  // changed first.
  void NewPage(TForm1* form, std::function<void(TFmPageSet&)> change = {}) {
    // Registered before N1 is triggered, so it is in place when N1Click asks for the page setup.
    // The change runs on the dialog before its Button1 confirms it.
    OnDialog<TFmPageSet>([change](TFmPageSet& d) {
      if (change) change(d);
      d.Button1->click();
    });
    form->N1->trigger();
  }

  void Drop(TMyPage* page, const char* item, QPoint at) {
    // The same MIME data a palette drag would carry, dropped directly on the page without the drag
    // system.
    std::unique_ptr<QMimeData> mime(PaletteMimeData(QString::fromLatin1(item)));
    DropOn(page, *mime, at);
  }

  void ChoosePrinter(TForm1* form) {
    // ASSERT_GE fails the test if the fixture's queue is missing from the list.
    const int i = form->CbPrintChose->findText(QString::fromStdString(queue_->Name()));
    ASSERT_GE(i, 0) << "the queue is not offered";
    form->CbPrintChose->setCurrentIndex(i);
  }

  // The user's choice in the resolution box.
  static void ChooseDip(TForm1* form, int index) {
    // setCurrentIndex alone never reaches CbDipChange, because the window connects only activated.
    // Emitting activated stands in for the user's choice.
    form->CbDip->setCurrentIndex(index);
    emit form->CbDip->activated(index);
  }

  std::vector<std::unique_ptr<TForm1>> forms_;
  TForm1* form_ = nullptr;
  std::vector<Box> boxes_;
  std::vector<FileDialogRequest> requests_;
  std::deque<std::optional<std::string>> answers_;
};

TEST_F(MainWindow, TheWindowAsItOpens) {
  EXPECT_EQ(form_->windowTitle(), QString::fromUtf8("标签模板编制工具"));
  EXPECT_EQ(form_->font().family(), QString::fromUtf8("宋体"));
  EXPECT_EQ(form_->font().pixelSize(), 13);
  EXPECT_EQ(form_->size(), QSize(733, 500));

  QStringList menu;
  QStringList names;
  for (QAction* a : form_->menuBar()->actions()) {
    menu << a->text();
    names << a->objectName();
    EXPECT_EQ(a->menu(), nullptr);
  }
  EXPECT_EQ(menu, QString::fromUtf8("创建 打开 保存 测试打印 退出").split(' '));
  EXPECT_EQ(names, QStringLiteral("N1 N2 N3 N5 N4").split(' '));

  // The palette on the right, the scroll box beside it.
  EXPECT_EQ(form_->Panel1->width(), 126);
  // right() is x + width - 1, so the palette ends at the last pixel of the central widget.
  EXPECT_EQ(form_->Panel1->geometry().right(), form_->centralWidget()->width() - 1);
  // The scroll box ends right where the palette begins, with no spacing between them.
  EXPECT_EQ(form_->ScrollBox1->geometry().right() + 1, form_->Panel1->x());
  EXPECT_EQ(form_->Panel2->height(), 153);
  EXPECT_EQ(form_->Label1->text(), QString::fromUtf8("打印机"));
  EXPECT_EQ(form_->Panel4->size(), QSize(89, 41));
  EXPECT_EQ(form_->ImgText->size(), QSize(89, 41));
  EXPECT_EQ(form_->ImgText->text(), QString::fromUtf8("文本"));
  EXPECT_FALSE(form_->ImgCode->pixmap().isNull()) << "the sample barcode";
  EXPECT_FALSE(form_->ImgPic->pixmap().isNull()) << "the sample photograph";
  EXPECT_TRUE(form_->ImgCode->isVisible());
  EXPECT_TRUE(form_->ImgText->isVisible());
  for (QWidget* hidden : {static_cast<QWidget*>(form_->Label3), static_cast<QWidget*>(form_->CbDip),
                          static_cast<QWidget*>(form_->Panel3), static_cast<QWidget*>(form_->ImgPic),
                          static_cast<QWidget*>(form_->CheckBox1)}) {
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  }
  EXPECT_EQ(form_->CbDip->count(), 2);
  EXPECT_EQ(form_->CbDip->itemText(0), QStringLiteral("300 Dpi"));
  EXPECT_EQ(form_->CbDip->itemText(1), QStringLiteral("200 Dpi"));
  EXPECT_EQ(form_->CbDip->currentIndex(), 0);
  EXPECT_EQ(form_->CheckBox1->text(), QString::fromUtf8("画线"));

  // The installed printers, none chosen.
  EXPECT_GE(form_->CbPrintChose->findText(QString::fromStdString(queue_->Name())), 0);
  // The printers have arrived, yet none is chosen: the finished handler sets the index back to -1.
  EXPECT_EQ(form_->CbPrintChose->currentIndex(), -1);
  EXPECT_EQ(form_->CurrentPage(), nullptr);

  // "desc|patterns" pairs become "desc (patterns)". In the second example, ';' between patterns
  // becomes a space, and the pairs are joined with ";;".
  EXPECT_EQ(QtFileFilter(TForm1::kOpenFilter), QString::fromUtf8("标签模板*.Lab (*.Lab)"));
  EXPECT_EQ(QtFileFilter("Pictures|*.jpg;*.bmp|All|*.*"),
            QStringLiteral("Pictures (*.jpg *.bmp);;All (*.*)"));
}

TEST_F(MainWindow, APaletteDragCarriesTheItemNameThatThePageDecidesBy) {
  NewPage(form_);
  TMyPage* page = form_->CurrentPage();
  ASSERT_NE(page, nullptr);
  std::vector<std::string> dragged;
  // Each drag is dropped where it is received. As dragged grows, x is 140, 220 and 300 for the
  // first, second and third drag.
  TForm1::SetDragStarter([&](QWidget* source, const QMimeData& data) {
    EXPECT_EQ(data.data(QString::fromLatin1(kPaletteMimeType)), source->objectName().toUtf8());
    dragged.push_back(source->objectName().toStdString());
    DropOn(page, data, {60 + 80 * static_cast<int>(dragged.size()), 100});
  });
  // A 30-pixel move passes Qt's start-drag distance, so eventFilter starts a drag. The release
  // then clears dragSource_.
  auto drag = [](QWidget* item, QPoint from) {
    QTest::mousePress(item, Qt::LeftButton, {}, from);
    QTest::mouseMove(item, from + QPoint(30, 0));
    QTest::mouseRelease(item, Qt::LeftButton, {}, from + QPoint(30, 0));
  };
  drag(form_->ImgText, {40, 20});
  drag(form_->ImgCode, {40, 20});
  // The press at (0, 0) lands on Panel4's border rather than on ImgCode, so Panel4 itself is the
  // drag source.
  drag(form_->Panel4, {0, 0});  // the border around the sample barcode
  // The press and release without a move leave dragSource_ cleared, and no drag starts.
  QTest::mouseClick(form_->ImgText, Qt::LeftButton, {}, {40, 20});  // no move, no drag

  EXPECT_EQ(dragged, (std::vector<std::string>{"ImgText", "ImgCode", "Panel4"}));
  const std::vector<TViewBas*> views = page->Views();
  // Three drops reached the page, but the page builds a view only for ImgText and ImgCode.
  ASSERT_EQ(views.size(), 2u) << "Panel4 makes nothing";
  EXPECT_NE(dynamic_cast<TTextView*>(views[0]), nullptr);
  // Views are named in drop order: Txt1-, then Cod2-.
  EXPECT_EQ(views[0]->ViewName, "Txt1-");
  EXPECT_NE(dynamic_cast<TCodeView*>(views[1]), nullptr);
  EXPECT_EQ(views[1]->ViewName, "Cod2-");
}

TEST_F(MainWindow, ANewPageTakesThePlaceOfTheOldOneUnlessItsSetupIsCancelled) {
  // With no page, CbDipChange returns early. The box is left at index 1, which N1Click then sets
  // back to 0.
  ChooseDip(form_, 1);  // no page yet: nothing to set
  NewPage(form_, [](TFmPageSet& d) { d.UdWidth->SetPosition(50); });
  TMyPage* first = form_->CurrentPage();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(form_->CbDip->currentIndex(), 0) << "a new page prints at 300 dpi";
  EXPECT_EQ(first->LabelRec.PDotMM, 12);
  EXPECT_EQ(first->LabelRec.LWidthmm, 50);
  EXPECT_EQ(first->parentWidget(), form_->ScrollBox1->widget());
  EXPECT_TRUE(first->isVisible());
  EXPECT_GT(first->Scale, 0);

  // Button2 cancels the setup. N1Click returns before UsePage, and its unique_ptr frees the unused
  // page, so the host still holds one.
  OnDialog<TFmPageSet>([](TFmPageSet& d) { d.Button2->click(); });
  form_->N1->trigger();
  EXPECT_EQ(form_->CurrentPage(), first);
  EXPECT_EQ(form_->ScrollBox1->widget()->findChildren<TMyPage*>().size(), 1);

  // The QPointer becomes null when UsePage deletes the previous page.
  QPointer<TMyPage> watch(first);
  NewPage(form_);
  EXPECT_NE(form_->CurrentPage(), first);
  EXPECT_TRUE(watch.isNull()) << "the previous page is freed";
  EXPECT_EQ(form_->ScrollBox1->widget()->findChildren<TMyPage*>().size(), 1);

  // The resolution box and the line box act on the page.
  ChooseDip(form_, 1);
  EXPECT_EQ(form_->CurrentPage()->LabelRec.PDotMM, 8);
  ChooseDip(form_, 0);
  EXPECT_EQ(form_->CurrentPage()->LabelRec.PDotMM, 12);
  form_->CheckBox1->click();
  EXPECT_TRUE(form_->CurrentPage()->DrawLine);
  form_->CheckBox1->click();
  EXPECT_FALSE(form_->CurrentPage()->DrawLine);
  EXPECT_TRUE(boxes_.empty());
}

// A page with each kind of item saved, opened in a new window and saved again gives the
// same template.
TEST_F(MainWindow, ATemplateSurvivesOpeningAndSavingAgain) {
  NewPage(form_, [](TFmPageSet& d) { d.UdLCount->SetPosition(2); });
  TMyPage* page = form_->CurrentPage();
  ASSERT_NE(page, nullptr);
  const fs::path photo = root_ / "照片.jpg";
  ASSERT_TRUE(QImage(QString::fromStdString((prog_ / "photo.jpg").string())).save(
      QString::fromStdString(photo.string()), "JPEG"));
  // The picture item's file dialog is answered with the photo copied under a Chinese name.
  TPicView::SetOpenPictureDialog(
      [&](QWidget*, const QString&) -> std::optional<std::string> { return photo.string(); });
  Drop(page, "ImgCode", {60, 60});
  Drop(page, "ImgText", {300, 60});
  Drop(page, "ImgPic", {300, 200});
  // Views()[1] is the text item, following drop order: code, then text, then picture.
  dynamic_cast<TTextView*>(page->Views()[1])->SetText("书名：标签");
  page->Lines.push_back(std::make_unique<TLineImage>(page));
  page->Lines.back()->SetPoint(0, {10, 250});
  page->Lines.back()->SetPoint(1, {200, 251});
  // The record saved here holds 8 dots a millimetre, which the opening window must show as index
  // 1.
  ChooseDip(form_, 1);
  form_->repaint();
  QApplication::processEvents();

  const fs::path first = root_ / "第一.Lab";
  answers_ = {first.string()};
  form_->N3->trigger();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].mode, QFileDialog::AcceptSave);
  EXPECT_EQ(requests_[0].filter, QString::fromUtf8("标签模板 (*.Lab)"));
  EXPECT_EQ(requests_[0].defaultSuffix, QStringLiteral("Lab"));
  EXPECT_TRUE(requests_[0].options.testFlag(QFileDialog::DontConfirmOverwrite));
  ASSERT_TRUE(fs::exists(first));
  EXPECT_EQ(page->LabelRec.PDotMM, 8);
  EXPECT_EQ(page->LabelRec.ControlCount, 4);

  // A fresh window opens the saved file, so nothing from form_'s page can leak into the result.
  TForm1* second = Show();
  answers_ = {first.string()};
  second->N2->trigger();
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].mode, QFileDialog::AcceptOpen);
  EXPECT_EQ(requests_[1].filter, QString::fromUtf8("标签模板*.Lab (*.Lab)"));
  TMyPage* opened = second->CurrentPage();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(second->CbDip->currentIndex(), 1) << "a template at 8 dots a millimetre";
  ASSERT_EQ(opened->Views().size(), 3u);
  EXPECT_EQ(opened->Lines.size(), 1u);
  EXPECT_EQ(opened->size(), page->size());
  second->repaint();
  QApplication::processEvents();

  // Screenshot of the window with the opened template.
  fs::create_directories(TAGWRIGHT_SCREENSHOT_DIR);
  second->grab().save(QString::fromUtf8(TAGWRIGHT_SCREENSHOT_DIR "/tagwright_main_window_opened.png"));

  const fs::path again = root_ / "第二.Lab";
  answers_ = {again.string()};
  second->N3->trigger();
  EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].text);
  // Each package is unpacked into its own folder. A template with one picture holds two files:
  // Label and the picture.
  const std::map<std::string, std::string> a = PackageFiles(first, root_ / "a");
  const std::map<std::string, std::string> b = PackageFiles(again, root_ / "b");
  ASSERT_EQ(a.size(), 2u);
  // Label is compared alone first so that a mismatch prints both texts.
  EXPECT_TRUE(a.at("Label") == b.at("Label")) << a.at("Label") << "\n---\n" << b.at("Label");
  EXPECT_TRUE(a == b) << "the picture too";

  // Opening a template at 12 dots a millimetre shows 300 dpi; saving over a file
  // replaces it.
  ChooseDip(second, 0);
  answers_ = {again.string()};
  second->N3->trigger();
  answers_ = {again.string()};
  form_->N2->trigger();
  EXPECT_EQ(form_->CbDip->currentIndex(), 0);
  EXPECT_EQ(form_->CurrentPage()->LabelRec.PDotMM, 12);
}

// The filters' captions read as the window names them, without the patterns that Qt
// would append; the patterns still choose the files.
TEST_F(MainWindow, TheFileDialogsShowTheirFilterCaptionsAlone) {
  NewPage(form_);
  // Both dialogs are cancelled. Their requests are still recorded, and N3 needs a page before it
  // asks for one.
  answers_ = {std::nullopt, std::nullopt};
  form_->N2->trigger();
  form_->N3->trigger();
  ASSERT_EQ(requests_.size(), 2u);

  struct Case {
    const char* caption;
    QString filter;
    QFileDialog::AcceptMode mode;
  };
  const Case cases[] = {{"标签模板*.Lab", QString::fromUtf8("标签模板*.Lab (*.Lab)"), QFileDialog::AcceptOpen},
                        {"标签模板", QString::fromUtf8("标签模板 (*.Lab)"), QFileDialog::AcceptSave}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].caption);
    const FileDialogRequest& request = requests_[i];
    EXPECT_EQ(request.mode, cases[i].mode);
    EXPECT_TRUE(request.options.testFlag(QFileDialog::HideNameFilterDetails));
    EXPECT_EQ(request.options.testFlag(QFileDialog::DontConfirmOverwrite),
              cases[i].mode == QFileDialog::AcceptSave);

    // The dialog the window would run, in Qt's own form (a native one cannot be shown
    // here).
    const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(form_, request);
    // Qt's own dialog exposes its widgets, including the file-type box named fileTypeCombo.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_TRUE(dialog->testOption(QFileDialog::HideNameFilterDetails));
    EXPECT_EQ(dialog->nameFilters(), QStringList{cases[i].filter});
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1);
    // HideNameFilterDetails drops the " (*.Lab)" part, so only the caption shows.
    EXPECT_EQ(types->itemText(0).toStdString(), cases[i].caption);
  }
}

TEST_F(MainWindow, ATemplateThatCannotBeReadKeepsThePage) {
  NewPage(form_);
  TMyPage* page = form_->CurrentPage();
  ASSERT_NE(page, nullptr);

  // A package of another password, and one whose Label has no label size.
  const fs::path dir = root_ / "folder";
  fs::create_directories(dir);
  TLabelRec rec;
  rec.LWidthmm = 40;
  rec.LHeightmm = 30;
  WriteLabelFile(dir / kLabelFileName, rec);
  const fs::path otherPassword = root_ / "other.Lab";
  // The password "abc" differs from kPackagePassword, so LoadTemplate refuses the package.
  TMyZip().BuildPackage(dir, otherPassword, "abc");
  rec.LHeightmm = 0;
  WriteLabelFile(dir / kLabelFileName, rec);
  const fs::path noSize = root_ / "nosize.Lab";
  TMyZip().BuildPackage(dir, noSize, kPackagePassword);
  const fs::path garbage = root_ / "garbage.Lab";
  // The file is not a package at all, so LoadTemplate throws. Guarded turns the throw into an
  // error box.
  std::ofstream(garbage, std::ios::binary) << "not a package at all, no zlib stream here....";

  for (const fs::path& file : {otherPassword, noSize}) {
    SCOPED_TRACE(file.filename().string());
    boxes_.clear();
    answers_ = {file.string()};
    form_->N2->trigger();
    EXPECT_EQ(form_->CurrentPage(), page);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "错误");
    EXPECT_EQ(boxes_[0].icon, platform::ui::Icon::Error);
    EXPECT_EQ(boxes_[0].text, "无法读取标签模板 " + file.string());
  }

  // An error of the package itself reaches the standard error box; the window goes on.
  boxes_.clear();
  answers_ = {garbage.string()};
  form_->N2->trigger();
  EXPECT_EQ(form_->CurrentPage(), page);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "错误");
  EXPECT_NE(boxes_[0].text.find(garbage.string()), std::string::npos) << boxes_[0].text;
  // The page built aside was freed when the exception left N2Click, so only the current page
  // remains.
  EXPECT_EQ(form_->ScrollBox1->widget()->findChildren<TMyPage*>().size(), 1);

  // A cancelled dialog does nothing.
  answers_ = {std::nullopt};
  form_->N2->trigger();
  answers_ = {std::nullopt};
  form_->N3->trigger();
  EXPECT_EQ(form_->CurrentPage(), page);
  // The single box is the one from the garbage file: cancelled dialogs add none.
  EXPECT_EQ(boxes_.size(), 1u);
}

// What the user sees of the window's page: the page itself, its record, its items with
// their values, its lines and the resolution box.
struct ViewState {
  std::string kind, name, text;
  QRect geometry;
  std::int32_t number = 0;
  std::int32_t fontSize = 0, barWidth = 0;
  bool haveCode = false;
  bool operator==(const ViewState&) const = default;
};
// The page pointer is part of the state, so equality also requires the same page object, not just
// an equal copy.
struct PageState {
  TMyPage* page = nullptr;
  TLabelRec rec;
  std::vector<ViewState> views;
  std::vector<std::array<QPoint, 2>> lines;
  int dip = -1;
  bool visible = false;
  qsizetype pages = 0;  // pages in the scroll box
  bool operator==(const PageState&) const = default;
};

// A snapshot of all the state a failed open must leave untouched, including how many pages the
// scroll box holds.
PageState State(TForm1* form) {
  PageState s;
  s.page = form->CurrentPage();
  s.dip = form->CbDip->currentIndex();
  s.pages = form->ScrollBox1->widget()->findChildren<TMyPage*>().size();
  if (s.page == nullptr) return s;
  s.rec = s.page->LabelRec;
  s.visible = s.page->isVisible();
  for (const auto& line : s.page->Lines) s.lines.push_back(line->Points);
  for (TViewBas* v : s.page->Views()) {
    ViewState vs{v->metaObject()->className(), v->ViewName, "", v->geometry(), v->ViewNo};
    if (auto* t = dynamic_cast<TTextView*>(v)) {
      vs.text = t->Text();
      vs.fontSize = t->FontSize;
    } else if (auto* c = dynamic_cast<TCodeView*>(v)) {
      vs.fontSize = c->FontSize;
      vs.barWidth = c->BarWidth;
      vs.haveCode = c->HaveCode;
    }
    s.views.push_back(vs);
  }
  return s;
}

// A template package holding the file Label of that record and the given files.
fs::path Package(const fs::path& root, const std::string& name, TLabelRec rec,
                 const std::map<std::string, std::string>& files = {}) {
  const fs::path folder = root / (name + ".d");
  fs::create_directories(folder);
  // ControlCount is forced to the number of items, whatever the caller's record held.
  rec.ControlCount = static_cast<std::int32_t>(rec.ViewRec.size());
  WriteLabelFile(folder / kLabelFileName, rec);
  for (const auto& [file, bytes] : files) std::ofstream(folder / file, std::ios::binary) << bytes;
  const fs::path package = root / (name + ".Lab");
  TMyZip().BuildPackage(folder, package, kPackagePassword);
  return package;
}

TEST_F(MainWindow, AnOpenThatFailsPartWayLeavesTheCurrentPageAsItWas) {
  // The current page: two items with values of their own, a line, 200 dpi.
  NewPage(form_);
  TMyPage* page = form_->CurrentPage();
  ASSERT_NE(page, nullptr);
  Drop(page, "ImgCode", {60, 60});
  Drop(page, "ImgText", {300, 60});
  auto* code = dynamic_cast<TCodeView*>(page->Views().at(0));
  ASSERT_NE(code, nullptr);
  code->BarWidth = 3;
  code->HaveCode = true;
  dynamic_cast<TTextView*>(page->Views().at(1))->SetText("当前页");
  page->Lines.push_back(std::make_unique<TLineImage>(page));
  page->Lines.back()->SetPoint(1, {90, 40});
  ChooseDip(form_, 1);
  QApplication::processEvents();
  const PageState before = State(form_);
  ASSERT_EQ(before.views.size(), 2u);

  // Templates at 300 dpi whose first two items build and whose third does not.
  TLabelRec rec;
  rec.LWidthmm = 40;
  rec.LHeightmm = 30;
  rec.LCount = 1;
  rec.PDotMM = 12;
  TViewRec text = Item("TTextView", "Txt-", 1, 1, 10, 5);
  text.Value = "新模板";
  const TViewRec good[] = {Item("TCodeView", "Cod-", 10, 1, 20, 8), text};
  // The failing item sits third of four, so the open fails after two items are already built.
  auto withThird = [&](TViewRec third) {
    TLabelRec r = rec;
    r.ViewRec = {good[0], good[1], third, text};
    return r;
  };
  // A picture name that leads out of the package folder, shipped with a real BMP under the bare
  // name.
  TViewRec escaping = Item("TPicView", "Pic-", 1, 1, 5, 5);
  escaping.PicFile = "../图.Bmp";
  const QImage bmp(4, 4, QImage::Format_RGB32);
  QByteArray bmpBytes;
  QBuffer buffer(&bmpBytes);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && bmp.save(&buffer, "BMP"));
  // The third text's value is the only thing of its length that an open allocates:
  // 1,500 characters, 1,501 bytes with the terminating zero, an odd size that Qt's
  // strings never ask for.
  TViewRec longText = text;
  longText.Value.assign(1500, 'x');
  const size_t longSize = longText.Value.size() + 1;
  TLabelRec texts = rec;
  texts.ViewRec = {text, text, longText, text};
  const fs::path memory = Package(root_, "memory", texts);

  // That template opens whole in another window; the last allocation of that size is
  // the third view's copy of its text.
  TForm1* other = Show();
  WatchAllocations(longSize);
  answers_ = {memory.string()};
  other->N2->trigger();
  const int allocations = StopWatchingAllocations();
  ASSERT_GE(allocations, 1);
  ASSERT_NE(other->CurrentPage(), nullptr);
  ASSERT_EQ(other->CurrentPage()->Views().size(), 4u);
  ASSERT_EQ(dynamic_cast<TTextView*>(other->CurrentPage()->Views()[2])->Text(), longText.Value);

  struct Case {
    const char* what;
    fs::path file;
    std::string said;  // part of the error box's text
    std::function<void()> before = {}, after = {};
  };
  // Each case must produce one error box containing said, and leave form_ equal to before.
  const Case cases[] = {
      {"an item far beyond any page",
       Package(root_, "far", withThird(Item("TTextView", "远-", 1e308, 1, 10, 5))), "远-"},
      {"an item that cannot be built: the sample picture is damaged",
       Package(root_, "nosample", withThird(Item("TCodeView", "Cod3-", 1, 1, 10, 5))), "code.jpg",
       [&] { std::ofstream(prog_ / "code.jpg", std::ios::binary) << "not a picture"; },
       [&] {
         fs::copy_file(BuiltProgramFolder() / "code.jpg", prog_ / "code.jpg",
                       fs::copy_options::overwrite_existing);
       }},
      {"a refused picture name",
       Package(root_, "escaping", withThird(escaping), {{"图.Bmp", bmpBytes.toStdString()}}),
       "../图.Bmp"},
      {"no memory left for the third item's text", memory, "std::bad_alloc",
       [&] { WatchAllocations(longSize, allocations); },
       [&] { EXPECT_EQ(StopWatchingAllocations(), allocations); }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    if (c.before) c.before();
    answers_ = {c.file.string()};
    form_->N2->trigger();
    if (c.after) c.after();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "错误");
    EXPECT_EQ(boxes_[0].icon, platform::ui::Icon::Error);
    EXPECT_NE(boxes_[0].text.find(c.said), std::string::npos) << boxes_[0].text;
    // Posted events run first, so the comparison sees the window after the failed open has
    // settled.
    QApplication::processEvents();
    EXPECT_TRUE(State(form_) == before) << "the page or its items changed";
  }
}

// One BARCODE command as the job carries it.
struct BarcodeLine {
  int x, y;
  std::string data;
};

// Splits text at commas into at most n fields, the last taking the rest.
std::vector<std::string> Fields(const std::string& text, size_t n) {
  std::vector<std::string> fields;
  size_t from = 0;
  while (fields.size() + 1 < n) {
    const size_t comma = text.find(',', from);
    if (comma == std::string::npos) break;
    fields.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  fields.push_back(text.substr(from));
  return fields;
}

std::vector<BarcodeLine> Barcodes(const std::string& job) {
  std::vector<BarcodeLine> found;
  const std::string command = "\r\nBARCODE ";
  // Searching from at + 1 finds each later command after the current one.
  for (size_t at = job.find(command); at != std::string::npos; at = job.find(command, at + 1)) {
    const size_t start = at + command.size();
    const std::vector<std::string> f = Fields(job.substr(start, job.find("\r\n", start) - start), 9);
    EXPECT_EQ(f.size(), 9u);
    if (f.size() != 9 || f[8].size() < 2) continue;
    // Fields 0 and 1 are x and y. The outer quotes are cut from the last field, so
    // "\"154984723d\"" becomes 154984723d.
    found.push_back({std::stoi(f[0]), std::stoi(f[1]), f[8].substr(1, f[8].size() - 2)});
  }
  return found;
}

// One windowsfont call as the recorder writes it.
struct FontCall {
  int x, y, height;
  std::string text;
};

// A call reads as windowsfont(six numbers,"宋体","text"). The first three numbers are x, y and
// height, and the final two characters close the text's quote and the call.
std::optional<FontCall> ParseFontCall(const std::string& call) {
  const std::string prefix = "windowsfont(";
  const std::string face = ",\"宋体\",\"";
  if (call.rfind(prefix, 0) != 0) return std::nullopt;
  const size_t faceAt = call.find(face);
  // At least two characters must follow the face, for the closing quote and parenthesis.
  if (faceAt == std::string::npos || call.size() < faceAt + face.size() + 2) return std::nullopt;
  const std::vector<std::string> n =
      Fields(call.substr(prefix.size(), faceAt - prefix.size()), 6);
  if (n.size() != 6) return std::nullopt;
  const size_t textAt = faceAt + face.size();
  return FontCall{std::stoi(n[0]), std::stoi(n[1]), std::stoi(n[2]),
                  call.substr(textAt, call.size() - 2 - textAt)};
}

// Matches are counted without overlap, since the search resumes after each one.
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST_F(MainWindow, TestPrintSendsTwoSampleLabelsOnOneRowOfThree) {
  NewPage(form_);  // the dialog's settings: three 32 mm labels a row, 1 mm beside each
  TMyPage* page = form_->CurrentPage();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->LabelRec.LCount, 3);
  Drop(page, "ImgText", {60, 200});
  // Renaming the item changes what the test print puts in it. Tex1- receives each label's value,
  // while Txt3- keeps its design text.
  page->Views()[0]->ViewName = "Tex1-";
  Drop(page, "ImgCode", {60, 60});
  ASSERT_EQ(page->Views()[1]->ViewName, "Cod2-");
  Drop(page, "ImgText", {300, 300});  // Txt3-: its design text on both labels
  ChoosePrinter(form_);

  std::vector<std::string> calls;
  platform::tsclib::SetCallRecorder([&](const std::string& c) { calls.push_back(c); });
  form_->N5->trigger();
  platform::tsclib::SetCallRecorder(nullptr);
  EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].text);
  EXPECT_TRUE(fs::exists(prog_ / "TestPrnTable.Dat"));
  EXPECT_EQ(page->LabelRec.ControlCount, 3) << "the page holds what it saved for the print";

  const std::optional<std::string> job = printer_->Wait();
  ASSERT_TRUE(job) << "no job reached the printer";
  EXPECT_EQ(job->rfind("SIZE 110 mm,25 mm\r\n", 0), 0u) << job->substr(0, 60);

  // Both labels in one row: the second 34 mm (408 dots) to the right, one PRINT at the
  // end for the row with its third cell blank.
  const std::vector<BarcodeLine> codes = Barcodes(*job);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].data, "154984723d");
  EXPECT_EQ(codes[1].data, "f120984723");
  // 34 mm at 12 dots a millimetre is 408 dots.
  EXPECT_EQ(codes[1].x - codes[0].x, 408);
  EXPECT_EQ(codes[1].y, codes[0].y);
  EXPECT_EQ(Count(*job, "PRINT 1,1\r\n"), 1u);
  // The job ends with the row's single PRINT.
  EXPECT_EQ(job->substr(job->size() - 11), "PRINT 1,1\r\n");

  // The texts as BITMAPs: Tex1- with each label's value, Txt3- with its design text.
  std::vector<std::string> texts;
  for (const std::string& c : calls) {
    const std::optional<FontCall> f = ParseFontCall(c);
    if (!f) continue;
    texts.push_back(f->text);
    // The bitmap is rebuilt from the recorded call's coordinates and CP936 text, and must appear
    // in the job byte for byte.
    const std::string bitmap =
        *tspl::WindowsFont(f->x, f->y, f->height, 0, 0, 0, platform::text::Utf8ToCp936("宋体"),
                           platform::text::Utf8ToCp936(f->text));
    EXPECT_NE(job->find(bitmap), std::string::npos) << "BITMAP of " << f->text << " in the job";
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"154984723d", "输入要显示的文本", "f120984723",
                                             "输入要显示的文本"}));
  EXPECT_EQ(Count(*job, "BITMAP "), 4u);
}

TEST_F(MainWindow, TestPrintGoesToTheChosenPrinterNotTheDefaultOne) {
  cups_test::OneJobListener defaultPrinter;
  cups_test::RawQueue defaultQueue("TwUsersDefault", defaultPrinter.Port());
  // PRINTER names the user's default queue. It is pointed back at the fixture's queue at the end.
  setenv("PRINTER", defaultQueue.Name().c_str(), 1);
  NewPage(form_);
  TMyPage* page = form_->CurrentPage();
  ASSERT_NE(page, nullptr);
  Drop(page, "ImgCode", {60, 60});
  ChoosePrinter(form_);
  ASSERT_NE(form_->CbPrintChose->currentText().toStdString(), defaultQueue.Name());

  form_->N5->trigger();
  EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].text);
  const std::optional<std::string> job = printer_->Wait();
  ASSERT_TRUE(job) << "no job reached the chosen printer";
  EXPECT_EQ(job->rfind("SIZE ", 0), 0u) << job->substr(0, 60);
  EXPECT_FALSE(defaultPrinter.Connected()) << "the default printer got a job";
  setenv("PRINTER", queue_->Name().c_str(), 1);
}

TEST_F(MainWindow, TestPrintNeedsAChosenPrinterAndAPage) {
  std::vector<std::string> calls;
  platform::tsclib::SetCallRecorder([&](const std::string& c) { calls.push_back(c); });
  ChoosePrinter(form_);
  form_->N5->trigger();  // no page
  form_->N3->trigger();  // no page: no save dialog either
  NewPage(form_);
  // Deselecting the printer makes N5Click return before saving anything.
  form_->CbPrintChose->setCurrentIndex(-1);
  form_->N5->trigger();  // no printer chosen
  QApplication::processEvents();
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(fs::exists(prog_ / "TestPrnTable.Dat"));
  EXPECT_FALSE(fs::exists(LabelTempFolder())) << "nothing saved";
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(printer_->Connected());
}

// A printing system that accepts connections and never answers holds neither the window
// nor its commands: the list of printers comes afterwards, empty, and 创建 and 打开 say
// why there is no default printer.
TEST_F(MainWindow, APrintingSystemThatDoesNotAnswerHoldsNothingUp) {
  // The template is saved while the printing system still answers, for the opens below.
  const fs::path file = root_ / "模板.Lab";
  NewPage(form_);
  answers_ = {file.string()};
  form_->N3->trigger();
  ASSERT_TRUE(fs::exists(file));
  {
    cups_test::SilentScheduler silent;
    // A window closed before the printers arrive.
    std::make_unique<TForm1>().reset();

    auto form = std::make_unique<TForm1>();
    form->show();
    // finished is delivered through the event loop, so the list cannot be ready before the wait.
    EXPECT_FALSE(form->PrintersListed()) << "the list arrives through the event loop";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->PrintersListed(); }, kListWaitMs));
    // The helper's query failed or returned no printers, so the box stays empty.
    EXPECT_EQ(form->CbPrintChose->count(), 0);
    EXPECT_GT(silent.Accepted(), 0) << "the list was asked of the silent port";
    EXPECT_TRUE(boxes_.empty());

    const std::string expected = "There is no default printer currently selected\n打印系统没有应答";
    form->N1->trigger();
    answers_ = {file.string()};
    form->N2->trigger();
    // One error box each from N1 and N2.
    ASSERT_EQ(boxes_.size(), 2u);
    for (const Box& box : boxes_) {
      EXPECT_EQ(box.title, "错误");
      EXPECT_EQ(box.text, expected);
    }
    EXPECT_EQ(form->CurrentPage(), nullptr);
    form.reset();
    // Every question to the silent port has ended before it goes.
    QThreadPool::globalInstance()->waitForDone();
  }
  QApplication::processEvents();
  // The printing system answers again: so does the window.
  boxes_.clear();
  answers_ = {file.string()};
  form_->N2->trigger();
  EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].text);
  EXPECT_NE(form_->CurrentPage(), nullptr);
}

TEST_F(MainWindow, AnErrorOfACommandIsShownAndTheWindowGoesOn) {
  NewPage(form_);
  // The folder does not exist, so SaveTemplate throws. Guarded shows the error, naming the file.
  answers_ = {(root_ / "无此文件夹" / "x.Lab").string()};
  form_->N3->trigger();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "错误");
  EXPECT_EQ(boxes_[0].icon, platform::ui::Icon::Error);
  EXPECT_NE(boxes_[0].text.find("x.Lab"), std::string::npos) << boxes_[0].text;

  answers_ = {(root_ / "x.Lab").string()};
  form_->N3->trigger();
  EXPECT_TRUE(fs::exists(root_ / "x.Lab"));
  EXPECT_EQ(boxes_.size(), 1u);

  // N4Click closes the window.
  form_->N4->trigger();
  EXPECT_FALSE(form_->isVisible());
}

}  // namespace
}  // namespace tagwright::testing
