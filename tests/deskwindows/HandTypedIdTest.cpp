// A resident ID number typed by hand in the registration form: checked as a
// card's number is (a warning the guard may override), an x stored as X, an
// empty birth date and an unchosen sex taken from the number, and never
// today's date as a birth date for a field left alone. Typed and clicked.
#include "DeskFixture.h"

#include "ParamName.h"
#include "TFormvisitInfo.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <string>

using namespace vondrel;
using namespace vondrel::test;

namespace {

class HandTypedId : public DeskFixture {
protected:
    QPointer<TFormvisitInfo> openNew()
    {
        auto *f = new TFormvisitInfo(nullptr, false, true, QString());
        f->show();
        return f;
    }
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    static void typeNameAndNumber(TFormvisitInfo &f, const QString &number)
    {
        QApplication::setActiveWindow(&f);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        QTest::keyClicks(f.Edit1, u("Li Si"));
        f.Edit3->setFocus();
        QTest::keyClicks(f.Edit3, number);
        QTest::keyClick(f.Edit3, Qt::Key_Tab); // leaves the field
    }
    std::unique_ptr<visitInfo> onlyVisit()
    {
        auto all = listVisits(QString());
        return all.size() == 1 ? std::move(all.front()) : nullptr;
    }
};

struct TypedNumber {
    const char *name;
    const char *typed;
    const char *problem; // nullptr: no question
    const char *stored;
    const char *birthDate;
    const char *sex;
};

class TypedNumbers : public HandTypedId, public ::testing::WithParamInterface<TypedNumber> {};

// The guard answers "是" to a question: the number is kept as typed.
TEST_P(TypedNumbers, AreCheckedAndFillTheEmptyFields)
{
    const TypedNumber c = GetParam();
    reporter.answers = {true};
    auto f = openNew();
    ASSERT_TRUE(f->birthDateEmpty());
    EXPECT_EQ(f->DateTimePicker1->text(), u("未填写"));
    typeNameAndNumber(*f, QString::fromUtf8(c.typed));
    QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    settle();
    if (c.problem) {
        ASSERT_EQ(reporter.questions.size(), 1);
        EXPECT_TRUE(reporter.questions[0].contains(QString::fromUtf8(c.problem))) << reporter.questions[0].toStdString();
        EXPECT_TRUE(reporter.questions[0].contains(u("仍然按此号码保存吗？")));
    } else {
        EXPECT_TRUE(reporter.questions.isEmpty()) << reporter.questions.join(u'|').toStdString();
    }
    EXPECT_TRUE(f.isNull()) << "saved and closed";
    const auto v = onlyVisit();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->docNumber, QString::fromUtf8(c.stored));
    EXPECT_EQ(v->birthDate, QString::fromUtf8(c.birthDate));
    EXPECT_EQ(v->sex, QString::fromUtf8(c.sex));
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedNumbers, ::testing::Values(
    TypedNumber{"ValidLowercaseX", "11010519491231002x", nullptr, "11010519491231002X", "1949-12-31", "女"},
    TypedNumber{"ValidMan", " 110108198005020018 ", nullptr, "110108198005020018", "1980-05-02", "男"},
    TypedNumber{"WrongCheck", "110108198005020019", "号码的校验位不符", "110108198005020019", "1980-05-02", "男"},
    TypedNumber{"TooShort", "11010819800502001", "号码有17位，应为18位", "11010819800502001", "", "男"},
    TypedNumber{"ImpossibleDate", "110108198002300012", "号码中的出生日期19800230不存在", "110108198002300012", "", "男"},
    TypedNumber{"FutureDate", "110108209901010016", "号码中的出生日期20990101不存在", "110108209901010016", "", "男"},
    TypedNumber{"OldFifteenDigits", "110108800502002", "号码有15位，应为18位", "110108800502002", "1980-05-02", "女"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HandTypedId, AnsweringNoGoesBackToTheNumberAndSavesNothing)
{
    auto f = openNew();
    typeNameAndNumber(*f, u("110108198005020019"));
    reporter.answers = {false};
    QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    settle();
    ASSERT_FALSE(f.isNull());
    EXPECT_EQ(reporter.questions.size(), 1);
    EXPECT_TRUE(listVisits(QString()).empty());
    EXPECT_TRUE(f->BitBtn2->isEnabled());
    // The guard mends the last digit and saves without a question.
    f->Edit3->setFocus();
    QTest::keyClick(f->Edit3, Qt::Key_End);
    QTest::keyClick(f->Edit3, Qt::Key_Backspace);
    QTest::keyClicks(f->Edit3, u("8"));
    reporter.clear();
    QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    settle();
    EXPECT_TRUE(reporter.questions.isEmpty());
    const auto v = onlyVisit();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->docNumber, u("110108198005020018"));
}

TEST_F(HandTypedId, ChosenDateAndSexStayAndOtherDocumentsAreNotChecked)
{
    auto f = openNew();
    // The sex chosen with the keyboard and a birth date typed by the guard.
    f->ComboBox1->setFocus();
    QTest::keyClick(f->ComboBox1, Qt::Key_Down);
    ASSERT_EQ(f->ComboBox1->currentText(), u("女"));
    f->DateTimePicker1->setDate(QDate(1979, 1, 1));
    // The number leaves both alone (and says 男, 1980-05-02).
    typeNameAndNumber(*f, u("110108198005020018"));
    EXPECT_EQ(f->ComboBox1->currentText(), u("女"));
    EXPECT_EQ(f->DateTimePicker1->date(), QDate(1979, 1, 1));
    QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    settle();
    auto v = onlyVisit();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->sex, u("女"));
    EXPECT_EQ(v->birthDate, u("1979-01-01"));

    // A passport number is no resident ID: no question, kept as typed.
    auto g = openNew();
    g->ComboBox2->setCurrentText(u("护照"));
    typeNameAndNumber(*g, u("e1234567x"));
    QTest::mouseClick(g->BitBtn2, Qt::LeftButton);
    settle();
    EXPECT_TRUE(reporter.questions.isEmpty());
    bool found = false;
    for (const auto &w : listVisits(QString()))
        if (w->docType == u("护照")) {
            found = true;
            EXPECT_EQ(w->docNumber, u("e1234567x"));
            EXPECT_TRUE(w->birthDate.isEmpty()) << "never today's date for a field left alone";
        }
    EXPECT_TRUE(found);
}

TEST_F(HandTypedId, TheFieldFillsAsTheGuardLeavesIt)
{
    auto f = openNew();
    typeNameAndNumber(*f, u("11010519491231002x"));
    // Leaving the field (Tab) already shows what will be saved.
    EXPECT_EQ(f->Edit3->text(), u("11010519491231002X"));
    EXPECT_EQ(f->DateTimePicker1->date(), QDate(1949, 12, 31));
    EXPECT_EQ(f->ComboBox1->currentText(), u("女"));
    f->close();
    settle();
}

} // namespace
