// The about box: its texts from the identity getters, its form, its size
// limits and modality, OK, and the logo as drawn.
#include "dialogs/UmboAboutDialog.hpp"

#include "common/ProgramIdentity.hpp"
#include "ShotFile.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The form reference is taken once and read again after the dialog has been shown, hidden and
// reshown, so the widgets behind it must stay the same objects for the dialog's whole life.
TEST(UmboAboutDialogTest, ShowsTheIdentityTexts)
{
    // The parent is declared before the dialog so that the dialog is destroyed first. In the other
    // order the parent would delete a child that lives on the stack.
    QWidget parent;
    UmboAboutDialog about(&parent, Qt::WindowFlags());
    const Ui_UmboAboutDialog& ui = about.getForm();
    EXPECT_EQ(about.windowTitle(), QString("About VARD Rangoram FieldLumo Edition"));
    EXPECT_EQ(ui.label->text(), QString("This is VARD Rangoram FieldLumo Edition"));
    EXPECT_EQ(ui.labelKSZversion->text(), QString("v1.13.3 \"vardfieldlumo\""));
    EXPECT_EQ(ui.labelKSZrevision->text(), QString("r42300"));
    EXPECT_EQ(ui.labelAPIrevision->text(), QString("r42325"));
    EXPECT_EQ(ui.labelAPIversion->text(), QString("-"));
    EXPECT_EQ(ui.label_2->text(), QString("Rangoram"));
    EXPECT_EQ(ui.labelUmboAPI->text(), QString("UmboAPI"));
    EXPECT_TRUE(ui.label_5->text().contains("font-weight:600")) << ui.label_5->text().toStdString();
    EXPECT_FALSE(about.windowIcon().isNull()) << "the program icon";

    EXPECT_EQ(about.objectName(), QString("UmboAboutDialog"));
    EXPECT_EQ(about.windowModality(), Qt::WindowModal);
    // The size is read before the first show, so it is the form's own and not one a layout or
    // window manager settled on.
    EXPECT_EQ(about.size(), QSize(400, 246));
    EXPECT_EQ(about.minimumSize(), QSize(310, 200));
    EXPECT_EQ(about.maximumSize(), QSize(400, 300));
    EXPECT_EQ(ui.logoLabel->maximumSize(), QSize(200, 82));
    EXPECT_FALSE(ui.logoLabel->hasScaledContents());
    EXPECT_TRUE(ui.label->wordWrap());

    // Shown twice: the same texts; OK accepts and closes it.
    parent.show();
    about.show();
    about.hide();
    about.show();
    EXPECT_EQ(ui.labelKSZversion->text(), QString("v1.13.3 \"vardfieldlumo\""));
    // The spy has to be connected before the click, because the signal is emitted while mouseClick
    // is still running.
    QSignalSpy accepted(&about, &QDialog::accepted);
    QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_FALSE(about.isVisible());
}

TEST(UmboAboutDialogTest, FormAloneShowsItsPlaceholders)
{
    // The bare form is set up on a plain QDialog, without the code that fills in the identity. The
    // name given beforehand must survive setupUi, while the unnamed dialog above receives the
    // form's own name.
    QDialog named;
    named.setObjectName("box");
    Ui_UmboAboutDialog ui;
    ui.setupUi(&named);
    EXPECT_EQ(named.objectName(), QString("box"));
    EXPECT_EQ(named.windowTitle(), QString("Dialog"));
    EXPECT_EQ(ui.logoLabel->text(), QString("logoLabel"));
    EXPECT_EQ(ui.label->text(), QString("NameLabel"));
    for (QLabel* cell : {ui.labelKSZversion, ui.labelKSZrevision, ui.labelAPIversion, ui.labelAPIrevision}) {
        EXPECT_EQ(cell->text(), QString("-"));
    }
}

TEST(UmboAboutDialogTest, LogoIsDrawnInItsOwnColourUnscaled)
{
    UmboAboutDialog about(nullptr, Qt::WindowFlags());
    const QImage logo(":/Resources/VARD_Logo.png");
    // A null image would have zero size and make the comparisons below meaningless, so the case
    // stops here.
    ASSERT_FALSE(logo.isNull());
    about.show();
    QApplication::processEvents();
    const Ui_UmboAboutDialog& ui = about.getForm();
    EXPECT_EQ(ui.logoLabel->pixmap().size(), logo.size());
    const QImage window = about.grab().toImage();
    window.save(testsupport::shotPath(QStringLiteral("about")));
    const QImage label = ui.logoLabel->grab().toImage();
    // The label must be at least as wide as the logo, or the middle pixel could lie outside it.
    ASSERT_GE(label.width(), logo.width());
    // Left aligned and centred vertically: the image's middle pixel sits at
    // the same place in the label, in the same colour.
    const int top = (label.height() - logo.height()) / 2;
    // With a label 82 high and a logo 60 high, for example, top would be 11 and the sampled row 11
    // + 30 = 41.
    const QPoint middle(logo.width() / 2, logo.height() / 2);
    // QColor::rgb() reports an opaque colour, so alpha plays no part in this comparison.
    EXPECT_EQ(label.pixelColor(middle + QPoint(0, top)).rgb(), logo.pixelColor(middle).rgb());
    EXPECT_EQ(logo.pixelColor(middle), QColor(18, 96, 122));
}

} // namespace
