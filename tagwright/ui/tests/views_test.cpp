/*
 * Tests the views placed on a label page through the page fixture: the press zones and drag
 * operations of barcode and text views, their cursor, focus frame, menu and Delete key, the shared
 * sample barcode picture, the settings, text and name dialogs, text sizing at the printer's
 * resolution, picture loading, and a screenshot of a whole page. Views come from palette drops,
 * and each test reaches the newest one as the last of the page's views. Mouse helpers take page
 * points and map them into the view at the moment of each event, because a moving or sizing view
 * shifts its own coordinates under the mouse. Dialogs are answered with OnDialog, which is set up
 * before the call that opens them.
 */
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <vector>

#include "platform/text.h"
#include "tagwright/dialogs.h"
#include "tagwright/label_control.h"
#include "tagwright/printer_caps.h"
#include "ui_fixture.h"

namespace tagwright::testing {
namespace {

using Drag = TViewBas::Drag;

// The size a text takes on the page, measured with the font that "Arial" stands for.
QSize ExpectedTextSize(const QString& text, int fontSize, int dpi, double pdotmm,
                       double scaleX, double scaleY) {
  // This font must give the same metrics the view uses, or every size comparison below fails by a
  // few pixels.
  QFont font(QStringLiteral("Liberation Sans"));
  // Points become printer pixels at dpi / 72 per point, rounded half to even; for example 8 pt at
  // 300 dpi is 33.33, which gives 33.
  font.setPixelSize(static_cast<int>(platform::text::RoundHalfEven(fontSize * dpi / 72.0)));
  const QFontMetrics m(font);
  // Dividing the advance in printer dots by dots per millimetre gives millimetres on the label,
  // and the scale turns those into page pixels; for example 132 dots / 12 * 8 = 88.
  return QSize(
      static_cast<int>(platform::text::RoundHalfEven(m.horizontalAdvance(text) / pdotmm * scaleX)),
      static_cast<int>(platform::text::RoundHalfEven(m.height() / pdotmm * scaleY)));
}

// Fixture whose page has been fitted before each test, with helpers that create views and drive
// the mouse on them.
class ViewTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // FitPage runs only when the base setup neither skipped the test nor failed fatally.
    if (IsSkipped() || HasFatalFailure()) return;
    FitPage();
  }

  // A barcode view of 200 x 150 at (80, 60) on the page.
  TCodeView* CodeView() {
    Drop("ImgCode", {100, 80});
    // Relies on the drop appending its new view at the end of Views(); the cast yields null if
    // that view is of another kind.
    return dynamic_cast<TCodeView*>(page_->Views().back());
  }
  TTextView* TextView() {
    Drop("ImgText", {100, 80});
    return dynamic_cast<TTextView*>(page_->Views().back());
  }

  // Mouse events on a view at a point of the page, as the mouse sends them: the view
  // under the mouse gets them in its own coordinates, which change as it moves.
  void Press(TViewBas* v, QPoint onPage, Qt::MouseButton b = Qt::LeftButton) {
    // mapFrom needs page_ to be an ancestor of the view, which holds for views dropped on the
    // page.
    QTest::mousePress(v, b, {}, v->mapFrom(page_, onPage));
  }
  void MoveHeld(TViewBas* v, QPoint onPage) { QTest::mouseMove(v, v->mapFrom(page_, onPage)); }
  void Release(TViewBas* v, QPoint onPage, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseRelease(v, b, {}, v->mapFrom(page_, onPage));
  }
  // A move without a button held.
  static void Hover(QWidget* w, QPoint local) {
    // Built by hand so that the view sees a move with no button held, which is what a follow-on
    // edge operation tracks until the next click.
    QMouseEvent e(QEvent::MouseMove, QPointF(local), QPointF(w->mapToGlobal(local)),
                  Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }

  // The operations that a press at a view point starts, one after the other, when each
  // ends without the mouse moving.
  std::vector<Drag> OperationsOfAPressAt(TViewBas* v, QPoint local) {
    // Press, release and re-press happen at one point, so no operation ever changes the geometry.
    std::vector<Drag> ops;
    QTest::mousePress(v, Qt::LeftButton, {}, local);
    // The cap of six stops an operation that never ends from looping forever; a corner gives two
    // entries, for example {Top, Left}.
    while (v->CurrentDrag() != Drag::None && ops.size() < 6) {
      ops.push_back(v->CurrentDrag());
      // The release ends the operation; one that follows runs until the next click.
      QTest::mouseRelease(v, Qt::LeftButton, {}, local);
      // A new press is sent only while an operation is still running, since ending the last one
      // takes a click.
      if (v->CurrentDrag() != Drag::None) QTest::mousePress(v, Qt::LeftButton, {}, local);
    }
    // A press that started nothing still needs its release, so the next case does not begin with
    // the button held.
    if (ops.empty()) QTest::mouseRelease(v, Qt::LeftButton, {}, local);
    return ops;
  }
};

// A view-local press point and the operations expected from it, in order.
struct ZoneCase {
  QPoint at;
  std::vector<Drag> ops;
};

// W = 200, H = 150: the top and left strips are 0..5, the bottom and right ones H - 5..H
// and W - 5..W.
TEST_F(ViewTest, EdgeStripsSizeInTheirOrderAndTheInsideMoves) {
  TCodeView* v = CodeView();
  const QRect start = v->geometry();
  // The strips include both bounds: y = 5 is still Top and y = 6 is already Move, while y = 144
  // moves and y = 145 = 150 - 5 sizes the bottom.
  const ZoneCase cases[] = {
      {{100, 0}, {Drag::Top}},
      {{100, 5}, {Drag::Top}},
      {{100, 6}, {Drag::Move}},
      {{100, 144}, {Drag::Move}},
      {{100, 145}, {Drag::Bottom}},
      {{100, 150}, {Drag::Bottom}},
      {{0, 75}, {Drag::Left}},
      {{5, 75}, {Drag::Left}},
      {{6, 75}, {Drag::Move}},
      {{194, 75}, {Drag::Move}},
      {{195, 75}, {Drag::Right}},
      {{200, 75}, {Drag::Right}},
      // Corners: the horizontal edge first, then the vertical one; no move follows.
      {{2, 2}, {Drag::Top, Drag::Left}},
      {{197, 147}, {Drag::Bottom, Drag::Right}},
      {{2, 147}, {Drag::Bottom, Drag::Left}},
  };
  for (const ZoneCase& c : cases) {
    EXPECT_EQ(OperationsOfAPressAt(v, c.at), c.ops) << c.at.x() << "," << c.at.y();
    // No press moved the mouse, so the view keeps its geometry after every case.
    EXPECT_EQ(v->geometry(), start);
  }
}

// With a height of 11, the top strip covers 0..5 and the bottom one covers 6..11 (11 - 5), leaving
// no row for a move; a height of 12 frees y = 6 between 0..5 and 7..12.
TEST_F(ViewTest, AViewOfElevenPixelsHasNoMoveZone) {
  TCodeView* v = CodeView();
  v->resize(200, 11);
  for (int y = 0; y <= 11; ++y) {
    const std::vector<Drag> ops = OperationsOfAPressAt(v, {100, y});
    ASSERT_EQ(ops.size(), 1u) << y;
    EXPECT_EQ(ops[0], y <= 5 ? Drag::Top : Drag::Bottom) << y;
  }
  v->resize(11, 150);
  for (int x = 0; x <= 11; ++x) {
    const std::vector<Drag> ops = OperationsOfAPressAt(v, {x, 75});
    ASSERT_EQ(ops.size(), 1u) << x;
    EXPECT_EQ(ops[0], x <= 5 ? Drag::Left : Drag::Right) << x;
  }
  v->resize(200, 12);
  EXPECT_EQ(OperationsOfAPressAt(v, {100, 6}), std::vector<Drag>{Drag::Move});
}

TEST_F(ViewTest, ATextViewIsNotSizableButMoves) {
  TTextView* v = TextView();
  // The repaint gives the view its text's size before its width and height are read.
  v->repaint();
  EXPECT_FALSE(v->Sizable);
  // Edge points of a text view start no operation at all, not even a move, yet the press still
  // focuses the view.
  EXPECT_TRUE(OperationsOfAPressAt(v, {2, 2}).empty());
  EXPECT_TRUE(OperationsOfAPressAt(v, {v->width() - 1, v->height() / 2}).empty());
  EXPECT_TRUE(v->hasFocus());
  EXPECT_EQ(OperationsOfAPressAt(v, {v->width() / 2, v->height() / 2}),
            std::vector<Drag>{Drag::Move});
}

// Page (180, 135) is view point (100, 75), inside the move zone.
TEST_F(ViewTest, MovingFollowsTheMouseBySteps) {
  TCodeView* v = CodeView();
  Press(v, {180, 135});
  EXPECT_EQ(v->CurrentDrag(), Drag::Move);
  // Each step moves the view by the mouse's change since the last event: (+10, +5), (+10, +10),
  // (-15, +10), adding up to (+5, +25), so the view ends at (85, 85) with its size unchanged.
  MoveHeld(v, {190, 140});
  MoveHeld(v, {200, 150});
  MoveHeld(v, {185, 160});
  Release(v, {185, 160});
  EXPECT_EQ(v->CurrentDrag(), Drag::None);
  EXPECT_EQ(v->geometry(), QRect(85, 85, 200, 150));
}

// Worked cases: pulling the top from 62 to 40 raises it by 22, to 38, with a height of 172.
// Dragging the top to 400 passes the bottom at 210 and leaves the top at 209 with a height of 1.
TEST_F(ViewTest, DraggingAnEdgeKeepsTheOppositeOne) {
  struct {
    QPoint press, to;  // page points
    QRect after;
  } cases[] = {
      {{180, 62}, {180, 40}, {80, 38, 200, 172}},    // top
      {{180, 207}, {180, 250}, {80, 60, 200, 193}},  // bottom
      {{82, 100}, {120, 100}, {118, 60, 162, 150}},  // left
      {{278, 100}, {300, 100}, {80, 60, 222, 150}},  // right
      {{180, 62}, {180, 400}, {80, 209, 200, 1}},    // top past the bottom: one pixel
  };
  // A press that sized an edge is never followed by a move, even when the sizing made
  // the press point an inside one (the bottom case).
  for (const auto& c : cases) {
    // Each case gets a fresh view at (80, 60), so the press points hold for every case.
    TCodeView* v = CodeView();
    Press(v, c.press);
    MoveHeld(v, (c.press + c.to) / 2);
    MoveHeld(v, c.to);
    Release(v, c.to);
    EXPECT_EQ(v->geometry(), c.after) << c.press.x() << "," << c.press.y();
    EXPECT_EQ(v->CurrentDrag(), Drag::None);
    // Deleting the view keeps it from lying under the next case's press point.
    delete v;
  }
}

// At a corner the top edge follows the mouse until the button is released; the left
// edge then follows the mouse without a button until the next click.
TEST_F(ViewTest, ACornerSizesOneEdgeAfterTheOther) {
  TCodeView* v = CodeView();
  // Page (82, 62) is view point (2, 2), inside both the top and left strips, and the horizontal
  // edge comes first.
  Press(v, {82, 62});
  ASSERT_EQ(v->CurrentDrag(), Drag::Top);
  MoveHeld(v, {82, 52});
  // The top follows the mouse by -10, to 50, and the height grows from 150 to 160.
  EXPECT_EQ(v->geometry(), QRect(80, 50, 200, 160));
  Release(v, {82, 52});
  ASSERT_EQ(v->CurrentDrag(), Drag::Left);
  // Hover takes view-local points, so the page points are mapped first; only the x change moves
  // the left edge, and the y change is ignored.
  Hover(v, v->mapFrom(page_, QPoint(77, 52)));
  Hover(v, v->mapFrom(page_, QPoint(72, 40)));
  // The left edge goes from 80 to 70 and the width from 200 to 210, while the top stays at 50.
  EXPECT_EQ(v->geometry(), QRect(70, 50, 210, 160));
  Press(v, {72, 40});
  EXPECT_EQ(v->CurrentDrag(), Drag::Left);
  Release(v, {72, 40});
  EXPECT_EQ(v->CurrentDrag(), Drag::None);
  EXPECT_EQ(v->geometry(), QRect(70, 50, 210, 160));
}

TEST_F(ViewTest, EscapeGivesUpTheRunningOperation) {
  TCodeView* v = CodeView();
  Press(v, {180, 135});
  MoveHeld(v, {220, 170});
  // The move shifted the view by the mouse's (40, 35), so Escape has a change to undo.
  ASSERT_EQ(v->pos(), QPoint(120, 95));
  QTest::keyClick(v, Qt::Key_Escape);
  EXPECT_EQ(v->CurrentDrag(), Drag::None);
  EXPECT_EQ(v->geometry(), QRect(80, 60, 200, 150));
  Release(v, {220, 170});
  // The release after Escape applies nothing, because no operation is running any more.
  EXPECT_EQ(v->geometry(), QRect(80, 60, 200, 150));
}

// Corners show the vertical cursor, matching the horizontal edge that a corner press sizes first;
// (6, 6) lies just inside every strip.
TEST_F(ViewTest, CursorShowsTheZoneUnderTheMouse) {
  TCodeView* code = CodeView();
  struct {
    QPoint at;
    Qt::CursorShape shape;
  } cases[] = {{{100, 3}, Qt::SizeVerCursor},  {{100, 146}, Qt::SizeVerCursor},
               {{2, 75}, Qt::SizeHorCursor},   {{197, 75}, Qt::SizeHorCursor},
               {{2, 2}, Qt::SizeVerCursor},    {{198, 148}, Qt::SizeVerCursor},
               {{100, 75}, Qt::ArrowCursor},   {{6, 6}, Qt::ArrowCursor}};
  for (const auto& c : cases) {
    Hover(code, c.at);
    EXPECT_EQ(code->cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
  }
  TTextView* text = TextView();
  Hover(text, {2, 2});
  // A text view is not sizable, so even its corner shows the plain arrow.
  EXPECT_EQ(text->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ViewTest, FocusShowsTheDottedFrameAndLosingItCoversIt) {
  TCodeView* v = CodeView();
  auto frameDots = [v] {
    const QImage img = v->grab().toImage();
    int dots = 0;
    // Counts black pixels along row 1 (x 1..9) and column 1 (y 1..8), at most 17; the unfocused
    // view shows none there, so any black comes from the frame.
    for (int x = 1; x < 10; ++x) dots += img.pixel(x, 1) == qRgb(0, 0, 0);
    for (int y = 1; y < 9; ++y) dots += img.pixel(1, y) == qRgb(0, 0, 0);
    return dots;
  };
  page_->setFocus();
  EXPECT_EQ(frameDots(), 0);
  Press(v, {180, 135});
  Release(v, {180, 135});
  EXPECT_TRUE(v->hasFocus());
  EXPECT_GT(frameDots(), 4);
  page_->setFocus();
  EXPECT_EQ(frameDots(), 0);
}

TEST_F(ViewTest, RightPressFocusesWithoutDragAndShowsTheNameMenu) {
  TCodeView* v = CodeView();
  page_->setFocus();
  // A right press focuses the view but starts no drag.
  Press(v, {180, 135}, Qt::RightButton);
  EXPECT_TRUE(v->hasFocus());
  EXPECT_EQ(v->CurrentDrag(), Drag::None);
  Release(v, {180, 135}, Qt::RightButton);
  // The menu holds the rename action alone.
  ASSERT_EQ(v->PopMenu->actions().size(), 1);
  EXPECT_EQ(v->PopMenu->actions()[0], v->NameItem);
  EXPECT_EQ(v->NameItem->text(), QString::fromUtf8("命名"));
  // The menu event is sent to the view directly, at view point (100, 75).
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(100, 75), v->mapToGlobal(QPoint(100, 75)));
  QApplication::sendEvent(v, &menu);
  EXPECT_TRUE(v->PopMenu->isVisible());
  // Hiding the menu keeps it from staying open into later tests.
  v->PopMenu->hide();
}

TEST_F(ViewTest, DeleteRemovesTheFocusedViewAfterItsKeyEvent) {
  TCodeView* first = CodeView();
  TCodeView* second = CodeView();
  QPointer<TCodeView> gone(first);
  Press(first, {180, 135});
  Release(first, {180, 135});
  // With a null widget, QTest sends the key to the widget that has the focus, here the first view.
  QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Delete);
  // The view leaves the page's list at once and the focus passes to the page, but the widget is
  // deleted only later, as the QPointer shows once deferred deletions have run.
  EXPECT_EQ(page_->Views(), std::vector<TViewBas*>{second});
  EXPECT_TRUE(page_->hasFocus());
  RunDeferredDeletes();
  EXPECT_TRUE(gone.isNull());
  // Other keys leave a view alone.
  second->setFocus();
  // Backspace is not a delete key for views.
  QTest::keyClick(second, Qt::Key_Backspace);
  EXPECT_EQ(page_->Views().size(), 1u);
}

TEST_F(ViewTest, BarcodeViewDefaultsAndSamplePicture) {
  TCodeView* v = CodeView();
  EXPECT_EQ(v->BarWidth, 2);
  EXPECT_EQ(v->FontSize, 4);
  EXPECT_FALSE(v->HaveCode);
  EXPECT_TRUE(v->Sizable);
  const QImage sample(QString::fromStdString((prog_ / "code.jpg").string()));
  EXPECT_EQ(v->CodeBmp.size(), sample.size());
  // Stretched over the view whatever its size.
  v->resize(400, 75);
  const QImage shown = v->grab().toImage();
  EXPECT_EQ(shown.size(), QSize(400, 75));
  const QImage scaled = sample.scaled(400, 75);
  int differ = 0;
  // Samples every 7th pixel of row 40 from x = 20 to 377, 52 points, comparing dark (gray below
  // 128) against light; fewer than 6 mismatches pass, which tolerates scaling and JPEG
  // differences.
  for (int x = 20; x < 380; x += 7) differ += qGray(shown.pixel(x, 40)) / 128 != qGray(scaled.pixel(x, 40)) / 128;
  EXPECT_LT(differ, 6);
}

TEST_F(ViewTest, BarcodeViewsShareOneDecodedSamplePictureWhileTheFileStaysTheSame) {
  TCodeView* a = CodeView();
  TCodeView* b = CodeView();
  const QSize original = a->CodeBmp.size();
  ASSERT_FALSE(a->CodeBmp.isNull());
  // Equal constBits pointers mean both QImages share one pixel buffer, so the sample was decoded
  // once.
  EXPECT_EQ(a->CodeBmp.constBits(), b->CodeBmp.constBits()) << "one copy of the pixels";

  // Another picture in its place: the views made from then on show it and share it; the
  // views made before keep theirs.
  QImage other(37, 11, QImage::Format_RGB32);
  other.fill(Qt::red);
  // Replacing the file with a 37 x 11 red JPEG makes later views read it anew, while earlier views
  // keep their own copy.
  ASSERT_TRUE(other.save(QString::fromStdString((prog_ / "code.jpg").string()), "JPEG"));
  TCodeView* c = CodeView();
  EXPECT_EQ(c->CodeBmp.size(), QSize(37, 11));
  EXPECT_EQ(CodeView()->CodeBmp.constBits(), c->CodeBmp.constBits());
  EXPECT_EQ(a->CodeBmp.size(), original);

  // A damaged or missing file fails the creation, also after it was read once.
  std::vector<platform::ui::Box> boxes;
  // Collects each message box and answers it with Ok, so no box blocks the test.
  platform::ui::SetMessageBoxInterceptor([&](const platform::ui::Box& box) {
    boxes.push_back(box);
    return platform::ui::Answer::Ok;
  });
  const size_t views = page_->Views().size();
  // A damaged file and then a missing one each fail the drop, add no view and show one box naming
  // code.jpg.
  Put(prog_ / "code.jpg", "not a picture");
  Drop("ImgCode", {100, 80});
  fs::remove(prog_ / "code.jpg");
  Drop("ImgCode", {100, 80});
  EXPECT_EQ(page_->Views().size(), views);
  ASSERT_EQ(boxes.size(), 2u);
  for (const platform::ui::Box& box : boxes) {
    EXPECT_NE(box.text.find("code.jpg"), std::string::npos) << box.text;
  }
}

// --- Dialogs ---------------------------------------------------------------------------

TEST_F(ViewTest, DoubleClickOnABarcodeViewEditsItsSettings) {
  TCodeView* v = CodeView();
  // The handler runs from a zero timer inside the dialog's modal loop, which the double click
  // below starts.
  OnDialog<TFmBarWidth>([&](TFmBarWidth& d) {
    EXPECT_EQ(d.parentWidget(), v);
    EXPECT_EQ(d.EWidth->text(), QStringLiteral("2"));
    EXPECT_EQ(d.EFontSize->text(), QStringLiteral("4"));
    EXPECT_FALSE(d.CbHaveCode->isChecked());
    d.EWidth->setText(QStringLiteral("5"));
    d.CbHaveCode->click();
    d.EFontSize->setText(QStringLiteral("12"));
    d.Button1->click();
  });
  QTest::mouseDClick(v, Qt::LeftButton, {}, {100, 75});
  // The release that follows the double click must leave no operation running, as checked below.
  QTest::mouseRelease(v, Qt::LeftButton, {}, {100, 75});
  EXPECT_EQ(v->BarWidth, 5);
  EXPECT_EQ(v->FontSize, 12);
  EXPECT_TRUE(v->HaveCode);
  // The double-click starts no move that would follow the mouse afterwards.
  EXPECT_EQ(v->CurrentDrag(), Drag::None);
  Hover(v, {150, 120});
  EXPECT_EQ(v->geometry(), QRect(80, 60, 200, 150));

  // Button2 closes the dialog without applying anything, so the values set by the first dialog
  // stay.
  OnDialog<TFmBarWidth>([&](TFmBarWidth& d) {
    d.EWidth->setText(QStringLiteral("9"));
    d.Button2->click();
  });
  v->EditBarcodeSettings();
  EXPECT_EQ(v->BarWidth, 5);
  EXPECT_EQ(v->FontSize, 12);
  EXPECT_TRUE(v->HaveCode);
}

TEST_F(ViewTest, DoubleClickOnATextViewEditsItsTextAndResizesItAtOnce) {
  TTextView* v = TextView();
  OnDialog<TFmTextSet>([&](TFmTextSet& d) {
    EXPECT_EQ(d.parentWidget(), v);
    EXPECT_EQ(d.EText->text(), QString::fromUtf8("输入要显示的文本"));
    EXPECT_EQ(d.EFontSize->text(), QStringLiteral("8"));
    // The surrounding spaces are trimmed off: the view keeps "Wide text".
    d.EText->setText(QStringLiteral("  Wide text  "));
    d.EFontSize->setText(QStringLiteral("20"));
    d.Button1->click();
  });
  QTest::mouseDClick(v, Qt::LeftButton, {}, {5, 5});
  QTest::mouseRelease(v, Qt::LeftButton, {}, {5, 5});
  EXPECT_EQ(v->Text(), "Wide text");
  EXPECT_EQ(v->FontSize, 20);
  // The size changes as soon as the dialog closes, with no repaint, at 300 dpi, 12 dots per
  // millimetre and 8 pixels per millimetre each way.
  EXPECT_EQ(v->size(), ExpectedTextSize(QStringLiteral("Wide text"), 20, 300, 12, 8, 8));

  OnDialog<TFmTextSet>([&](TFmTextSet& d) {
    d.EText->setText(QStringLiteral("other"));
    d.Button2->click();
  });
  v->EditText();
  EXPECT_EQ(v->Text(), "Wide text");
  EXPECT_EQ(v->FontSize, 20);
}

TEST_F(ViewTest, RenameTakesTheNameExactlyAsTyped) {
  TCodeView* v = CodeView();
  OnDialog<TFmName>([&](TFmName& d) {
    EXPECT_EQ(d.parentWidget(), v);
    EXPECT_EQ(d.EName->text(), QStringLiteral("Cod1-"));
    // Unlike text, a name keeps its spaces, and Return accepts the dialog.
    d.EName->setText(QString::fromUtf8(" 书名 "));
    QTest::keyClick(d.EName, Qt::Key_Return);
  });
  v->NameItem->trigger();
  EXPECT_EQ(v->ViewName, " 书名 ");

  // Closed with its close box: nothing changes.
  OnDialog<TFmName>([&](TFmName& d) {
    d.EName->setText(QStringLiteral("other"));
    // Closing the dialog from its close box discards the typed name.
    d.close();
  });
  v->NameItem->trigger();
  EXPECT_EQ(v->ViewName, " 书名 ");
}

// --- Text view sizing ------------------------------------------------------------------


TEST_F(ViewTest, ATextViewTakesTheSizeOfItsTextOnTheLabel) {
  struct {
    const char* text;
    int fontSize;
  } cases[] = {{"ABC 123", 8}, {"ABC 123", 16}, {"Width", 64}, {"Wi", 2}};
  TTextView* v = TextView();
  // ExpectedTextSize below is given 300 dpi, so the printer must report that resolution.
  ASSERT_EQ(PrnLogPixelsY, 300);
  for (const auto& c : cases) {
    v->SetText(c.text);
    v->FontSize = c.fontSize;
    v->repaint();
    const QSize want = ExpectedTextSize(QString::fromUtf8(c.text), c.fontSize, 300, 12, 8, 8);
    EXPECT_EQ(v->size(), want) << c.text << " " << c.fontSize;
  }
  // 8 points at 300 dpi are 33 pixels of the printer: "ABC 123" is about 132 x 37 dots,
  // 11 x 3 mm on the label, 88 x 25 pixels at 8 pixels per millimetre.
  v->SetText("ABC 123");
  v->FontSize = 8;
  v->repaint();
  EXPECT_NEAR(v->width(), 88, 4);
  EXPECT_NEAR(v->height(), 25, 2);

  // Each direction scales by the page's own pixels per millimetre.
  page_->LabelRec.LWidthmm = 35;
  v->repaint();
  EXPECT_EQ(v->size(), ExpectedTextSize("ABC 123", 8, 300, 12, 16, 8));
}

TEST_F(ViewTest, ATextViewIsMeasuredAtThePrintersResolution) {
  // Sets the default printer's resolution to 203 dpi; the Restore destructor puts back 300 dpi
  // even when an assertion ends the test early.
  cups_test::SetOption(DefaultPrinterQueue(), "printer-resolution-default=203dpi");
  struct Restore {
    ~Restore() { cups_test::SetOption(DefaultPrinterQueue(), "printer-resolution-default=300dpi"); }
  } restore;
  // The host and the page are rebuilt so that the new page reads the changed printer resolution.
  host_.reset();
  host_ = std::make_unique<QWidget>();
  host_->resize(700, 500);
  page_ = new TMyPage(host_.get());
  host_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
  ASSERT_EQ(PrnLogPixelsY, 203);
  FitPage();
  // 203 dpi is about 8 dots per millimetre (203 / 25.4), which the label now uses in place of 12.
  page_->LabelRec.PDotMM = 8;
  TTextView* v = TextView();
  v->SetText("ABC 123");
  v->repaint();
  EXPECT_EQ(v->size(), ExpectedTextSize("ABC 123", 8, 203, 8, 8, 8));
}

TEST_F(ViewTest, WithoutPrinterDotsOrALabelSizeATextViewKeepsItsSize) {
  TTextView* v = TextView();
  struct {
    std::int32_t pdotmm, w, h;
  } cases[] = {{0, 70, 50}, {-12, 70, 50}, {12, 0, 50}, {12, 70, 0}};
  for (const auto& c : cases) {
    page_->LabelRec.PDotMM = c.pdotmm;
    page_->LabelRec.LWidthmm = c.w;
    page_->LabelRec.LHeightmm = c.h;
    // The view is set to an odd size so that an unwanted resize would show.
    v->resize(123, 45);
    v->repaint();
    EXPECT_EQ(v->size(), QSize(123, 45)) << c.pdotmm << " " << c.w << " " << c.h;
    EXPECT_FALSE(v->TextSize().has_value());
  }
  // Off the page there is nothing to measure against either.
  TTextView loose;
  // A view that is not on a page has no text size, yet it still has the default text and font
  // size.
  EXPECT_FALSE(loose.TextSize().has_value());
  EXPECT_EQ(loose.Text(), "输入要显示的文本");
  EXPECT_EQ(loose.FontSize, 8);
}

// --- Pictures --------------------------------------------------------------------------

TEST_F(ViewTest, LoadPictureDecidesByTheExtension) {
  const fs::path jpeg = MakePicture("src.jpg", 40, 30, "JPEG");
  const fs::path bmp = MakePicture("src.bmp", 20, 10, "BMP");
  struct {
    std::string name;
    const fs::path& from;
    bool loads;
  } cases[] = {
      {"a.jpg", jpeg, true},  {"b.JPG", jpeg, true},  {"c.JpEg", jpeg, true},
      {"d.bmp", bmp, true},   {"e.BMP", bmp, true},   {"f.png", jpeg, false},
      {"noext", jpeg, false}, {"g.jpg.txt", jpeg, false},
  };
  for (const auto& c : cases) {
    const fs::path p = root_ / "in" / c.name;
    fs::create_directories(p.parent_path());
    fs::copy_file(c.from, p, fs::copy_options::overwrite_existing);
    TPicView v;
    // LoadPicture returns true even when the extension makes it load nothing.
    EXPECT_TRUE(v.LoadPicture(p)) << c.name;
    EXPECT_EQ(!v.PicBmp.isNull(), c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(v.PicBmp.size(), c.from == jpeg ? QSize(40, 30) : QSize(20, 10));
    }
  }
}

TEST_F(ViewTest, AnUndecodableJpegKeepsThePictureAndAnUnreadableBitmapIsAnError) {
  TPicView v;
  ASSERT_TRUE(v.LoadPicture(MakePicture("good.jpg", 40, 30, "JPEG")));
  Put(root_ / "bad.jpg", "no jpeg here");
  // A JPEG that fails to decode or is missing returns false and keeps the previous picture.
  EXPECT_FALSE(v.LoadPicture(root_ / "bad.jpg"));
  EXPECT_FALSE(v.LoadPicture(root_ / "missing.jpeg"));
  EXPECT_EQ(v.PicBmp.size(), QSize(40, 30));
  // A JPEG named .bmp is no bitmap.
  fs::copy_file(root_ / "good.jpg", root_ / "fake.bmp");
  // A bitmap that cannot be read throws instead of returning false, and the earlier picture
  // survives as well.
  EXPECT_THROW(v.LoadPicture(root_ / "fake.bmp"), std::runtime_error);
  EXPECT_THROW(v.LoadPicture(root_ / "missing.bmp"), std::runtime_error);
  EXPECT_EQ(v.PicBmp.size(), QSize(40, 30));
}

TEST_F(ViewTest, ChoosePictureOffersJpegAndBitmapFiles) {
  TPicView v;
  QWidget* owner = nullptr;
  QString filter;
  // The file dialog is replaced: the hook records its owner and filter, and a nullopt answer
  // counts as cancelled.
  TPicView::SetOpenPictureDialog([&](QWidget* o, const QString& f) -> std::optional<std::string> {
    owner = o;
    filter = f;
    return std::nullopt;
  });
  EXPECT_FALSE(v.ChoosePicture());
  EXPECT_EQ(owner, &v);
  EXPECT_EQ(filter, QStringLiteral("All (*.jpg *.jpeg *.bmp);;JPEG Image File (*.jpg);;"
                                   "JPEG Image File (*.jpeg);;Bitmaps (*.bmp)"));
  // A name typed with another extension: chosen, nothing loaded.
  AnswerPictureDialog((root_ / "typed.png").string());
  // A chosen name counts as a choice even when nothing loads from it.
  EXPECT_TRUE(v.ChoosePicture());
  EXPECT_TRUE(v.PicBmp.isNull());
  // A Chinese file name travels as UTF-8.
  AnswerPictureDialog(MakePicture("图片.jpg", 12, 8, "JPEG").string());
  EXPECT_TRUE(v.ChoosePicture());
  EXPECT_EQ(v.PicBmp.size(), QSize(12, 8));
  // The view ends at 100 x 100 whatever the size of the picture.
  EXPECT_EQ(v.size(), QSize(100, 100));
  EXPECT_TRUE(v.Sizable);
}

// --- Picture of a page -----------------------------------------------------------------

TEST_F(ViewTest, ScreenshotOfAPageWithItsThreeKindsOfViewAndACurrentLine) {
  // A grey host background makes the page's rounded corners show in the screenshot.
  host_->setAutoFillBackground(true);
  QPalette pal = host_->palette();
  pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  host_->setPalette(pal);
  FitPage();
  Drop("ImgCode", {60, 60});
  TViewBas* text = nullptr;
  Drop("ImgText", {280, 70});
  text = page_->Views().back();
  dynamic_cast<TTextView*>(text)->SetText("标签 Tagwright");
  dynamic_cast<TTextView*>(text)->FontSize = 10;
  QImage pic(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) pic.setPixel(x, y, qRgb(x * 4, y * 4, 160));
  ASSERT_TRUE(pic.save(QString::fromStdString((root_ / "pic.bmp").string()), "BMP"));
  AnswerPictureDialog((root_ / "pic.bmp").string());
  // The answered dialog gives the picture view the gradient bitmap saved above.
  Drop("ImgPic", {350, 230});
  page_->DrawLine = true;
  QTest::mousePress(page_, Qt::LeftButton, {}, {40, 330});
  QTest::mouseMove(page_, {300, 340});
  QTest::mouseRelease(page_, Qt::LeftButton, {}, {300, 340});
  QTest::mousePress(page_, Qt::LeftButton, {}, {40, 360});
  QTest::mouseMove(page_, {520, 360});
  QTest::mouseRelease(page_, Qt::LeftButton, {}, {520, 360});
  page_->DrawLine = false;
  // The second line is current (red); the text view has the focus frame.
  text->setFocus();
  QApplication::processEvents();
  const QImage shot = host_->grab().toImage();
  // TAGWRIGHT_SCREENSHOT_DIR is a macro that the build has to define.
  const QString file = QStringLiteral(TAGWRIGHT_SCREENSHOT_DIR "/tagwright_page.png");
  ASSERT_TRUE(shot.save(file, "PNG"));
  const QPoint origin = page_->pos();
  // Searches a short vertical run of page pixels at column x for the exact colour, so a line drawn
  // a pixel or two off still passes.
  auto columnHas = [&](int x, int y0, int y1, QRgb colour) {
    for (int y = y0; y <= y1; ++y) {
      if (shot.pixel(origin + QPoint(x, y)) == colour) return true;
    }
    return false;
  };
  // The second line, at y = 360, is current and drawn red.
  EXPECT_TRUE(columnHas(280, 359, 361, qRgb(255, 0, 0)));
  // The first line runs from (40, 330) to (300, 340), so at x = 170 it lies near 330 + 10 * 130 /
  // 260 = 335, and it is black because it is not current.
  EXPECT_TRUE(columnHas(170, 333, 337, qRgb(0, 0, 0)));
  // The round corner shows the host behind it.
  EXPECT_EQ(shot.pixel(origin), qRgb(0x80, 0x80, 0x80));
  // Inside the label, away from every view, the page is white.
  EXPECT_EQ(shot.pixel(origin + QPoint(280, 200)), qRgb(255, 255, 255));
}

}  // namespace
}  // namespace tagwright::testing
