/*
 * Provides helpers for a date edit and a time edit that together hold a count of seconds since the
 * epoch, with 0 shown as the date edit's blank minimum. Builds a page for a document's ISO date
 * settings on top of them. The page's constructor copies GetIsoDateSettings into settings_, builds
 * four volume-date rows (a check box and a pair each) and the file-date radios, then applies the
 * check rule once. Store reads every control back into a new IsoDateSettings and passes it to
 * SetIsoDateSettings.
 */
#include "window/dialogs/iso_date_time_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "window/dialogs/app_dialog.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {

namespace {
// The earliest time both edits take; it is shown blank.
const QDateTime& BlankTime() {
    // A function-local static, so the same value is built once and shared by every pair.
    static const QDateTime blank = QDateTime::fromSecsSinceEpoch(0);
    return blank;
}
}  // namespace

DateTimePair MakeDateTimePair(QWidget* parent, int dateId, int timeId) {
    DateTimePair pair{new QDateEdit(parent), new QTimeEdit(parent)};
    pair.date->setCalendarPopup(true);
    pair.date->setMinimumDate(BlankTime().date());
    // With special value text, a date at the minimum shows as a blank space instead of the date.
    pair.date->setSpecialValueText(QStringLiteral(" "));
    pair.time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    CAppDialog::SetControlId(pair.date, dateId);
    CAppDialog::SetControlId(pair.time, timeId);
    return pair;
}

void SetDateTimePair(const DateTimePair& pair, int64_t value) {
    // 0 is shown as the blank minimum date with midnight in the time edit.
    if (value == 0) {
        pair.date->setDate(pair.date->minimumDate());
        pair.time->setTime(QTime(0, 0));
        return;
    }
    const QDateTime shown = QDateTime::fromSecsSinceEpoch(value);
    pair.date->setDate(shown.date());
    pair.time->setTime(shown.time());
}

int64_t GetDateTimePair(const DateTimePair& pair) {
    // A date at the minimum reads as 0 whatever the time edit holds, and a combined value before
    // the epoch is clamped to 0, so a pair never yields a negative time.
    if (pair.date->date() == pair.date->minimumDate()) return 0;
    const int64_t value = QDateTime(pair.date->date(), pair.time->time()).toSecsSinceEpoch();
    return value < 0 ? 0 : value;
}

void EnableDateTimePair(const DateTimePair& pair) {
    // An enabled pair never stays blank: a blank one is filled with the current time first.
    if (GetDateTimePair(pair) == 0) SetDateTimePair(pair, QDateTime::currentSecsSinceEpoch());
    pair.date->setEnabled(true);
    pair.time->setEnabled(true);
}

void DisableDateTimePair(const DateTimePair& pair, bool blank) {
    // blank chooses whether disabling also clears the value or keeps it visible for a later
    // enable.
    if (blank) SetDateTimePair(pair, 0);
    pair.date->setEnabled(false);
    pair.time->setEnabled(false);
}

CIsoDateTimePage::CIsoDateTimePage(image::ImageContext* ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    if (ctx_) settings_ = GetIsoDateSettings(*ctx_);
    auto* volumeDates = new QGroupBox(Plain(u"Volume date and time"));
    auto* grid = new QGridLayout(volumeDates);
    struct Row {
        // References to the member pointers and pairs let the loop below assign the members
        // directly.
        QCheckBox*& check;
        DateTimePair& pair;
        const char16_t* text;
        int checkId, dateId, timeId;
        bool on;
        int64_t value;
    };
    const Row rows[] = {
        {creationOn_, creation_, u"Creation", 1150, 1281, 1282, settings_.creationOn, settings_.creation},
        {modificationOn_, modification_, u"Modification", 1293, 1283, 1286, settings_.modificationOn,
         settings_.modification},
        {effectiveOn_, effective_, u"Effective", 1294, 1284, 1287, settings_.effectiveOn, settings_.effective},
        {expirationOn_, expiration_, u"Expiration", 1295, 1285, 1288, settings_.expirationOn, settings_.expiration},
    };
    int line = 0;
    for (const Row& row : rows) {
        row.check = new QCheckBox(Plain(row.text));
        CAppDialog::SetControlId(row.check, row.checkId);
        row.check->setChecked(row.on);
        row.pair = MakeDateTimePair(this, row.dateId, row.timeId);
        SetDateTimePair(row.pair, row.value);
        // clicked fires only for the user, so setChecked above does not run the rule; the rule is
        // applied once at the end of the constructor.
        connect(row.check, &QCheckBox::clicked, this, &CIsoDateTimePage::ApplyCheckRule);
        grid->addWidget(row.check, line, 0);
        grid->addWidget(row.pair.date, line, 1);
        grid->addWidget(row.pair.time, line, 2);
        ++line;
    }
    grid->setColumnStretch(1, 1);

    auto* fileDates = new QGroupBox(Plain(u"File date and time"));
    keep_ = new QRadioButton(Plain(u"Keep current"));
    original_ = new QRadioButton(Plain(u"Use the date and time from the original file"));
    setTo_ = new QRadioButton(Plain(u"Set to:"));
    CAppDialog::SetControlId(keep_, 1337);
    CAppDialog::SetControlId(original_, 1338);
    CAppDialog::SetControlId(setTo_, 1339);
    // The group keeps the three file-date radios exclusive of one another.
    auto* group = new QButtonGroup(fileDates);
    fileTime_ = MakeDateTimePair(this, 1291, 1292);
    auto* fileGrid = new QGridLayout(fileDates);
    fileGrid->addWidget(keep_, 0, 0, 1, 3);
    fileGrid->addWidget(original_, 1, 0, 1, 3);
    fileGrid->addWidget(setTo_, 2, 0);
    fileGrid->addWidget(fileTime_.date, 2, 1);
    fileGrid->addWidget(fileTime_.time, 2, 2);
    fileGrid->setColumnStretch(1, 1);
    for (QRadioButton* radio : {keep_, original_, setTo_}) {
        group->addButton(radio);
        connect(radio, &QRadioButton::clicked, this, &CIsoDateTimePage::ApplyFileDatesRule);
    }
    keep_->setChecked(true);
    // Keep is chosen and the picker is disabled without blanking, then filled with the current
    // time, so choosing "Set to:" starts from now.
    DisableDateTimePair(fileTime_, false);
    SetDateTimePair(fileTime_, QDateTime::currentSecsSinceEpoch());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(volumeDates);
    layout->addWidget(fileDates);
    layout->addStretch(1);
    // Runs last, after all four rows exist, since the rule reads every row.
    ApplyCheckRule();
}

void CIsoDateTimePage::ApplyCheckRule() {
    const struct {
        QCheckBox* check;
        const DateTimePair& pair;
        // Unchecking Effective or Expiration clears its pair to blank, while Creation and
        // Modification keep their value. Example: with Expiration unchecked, GetDateTimePair reads
        // 0 for it in Store.
        bool blank;
    } rows[] = {
        {creationOn_, creation_, false},
        {modificationOn_, modification_, false},
        {effectiveOn_, effective_, true},
        {expirationOn_, expiration_, true},
    };
    for (const auto& row : rows) {
        if (row.check->isChecked()) EnableDateTimePair(row.pair);
        else DisableDateTimePair(row.pair, row.blank);
    }
}

void CIsoDateTimePage::ApplyFileDatesRule() {
    if (setTo_->isChecked()) EnableDateTimePair(fileTime_);
    else DisableDateTimePair(fileTime_, false);
}

bool CIsoDateTimePage::Store() {
    if (!ctx_) return false;
    IsoDateSettings s;
    s.creationOn = creationOn_->isChecked();
    s.modificationOn = modificationOn_->isChecked();
    s.effectiveOn = effectiveOn_->isChecked();
    s.expirationOn = expirationOn_->isChecked();
    s.creation = GetDateTimePair(creation_);
    s.modification = GetDateTimePair(modification_);
    s.effective = GetDateTimePair(effective_);
    s.expiration = GetDateTimePair(expiration_);
    // "Set to:" wins over the original file's date, and Keep is the fallback.
    s.fileDates = setTo_->isChecked() ? FileDates::SetTo : original_->isChecked() ? FileDates::FromOriginal
                                                                                  : FileDates::KeepCurrent;
    // The file time is stored even when "Set to:" is not chosen.
    s.fileTime = GetDateTimePair(fileTime_);
    // Without a context, Store returns false and stores nothing; otherwise it returns
    // SetIsoDateSettings's result.
    return SetIsoDateSettings(*ctx_, s);
}

}  // namespace window::dialogs
