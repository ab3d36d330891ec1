/*
 * Implements the log view, a read-only text control whose appends, format changes and clearing may
 * be called from any thread and run on the view's own thread through CallOnThreadOf, which waits
 * until they are done. Every change to the text goes through KeepModified, so the document's
 * modified flag ends as it began. logFormat_ holds the face and size that appended text takes:
 * each append copies it and sets only colour and effects, while SetDefaultLogFormat and
 * OnFormatFont change face and size across the whole log and leave colours and weights alone.
 */
#include "gui/tarnwick_view.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/message_format.h"
#include "app/string_table.h"
#include "gui/font_dialog.h"
#include "gui/ui_thread.h"

namespace tarnwick::gui {
namespace {

// Lines end with "\r\n" inside the texts; the text control keeps paragraphs.
QString ToControlText(const std::string& text) {
    // The pair "\r\n" is replaced before any lone '\r'; in the other order "a\r\nb" would become
    // "a\n\nb", an empty line, instead of "a\nb".
    QString t = QString::fromStdString(text);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

}  // namespace

CTarnwickView::CTarnwickView(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("LogView"));
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setLineWrapMode(QTextEdit::NoWrap);
    setReadOnly(true);
    // Keyboard selection and copying stay possible in a read-only log.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    SetDefaultLogFormat();
}

QString CTarnwickView::DefaultFace() {
    // The static is computed on the first call only, so later calls return that face even if the
    // installed fonts change.
    static const QString face = [] {
        const QString wanted = QStringLiteral("Courier New");
        if (QFontDatabase::families().contains(wanted, Qt::CaseInsensitive)) return wanted;
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return face;
}

qreal CTarnwickView::TabStopPixels() const {
    // A twip is 1/1440 inch: the 4544-twip stop at 96 dpi is 4544 / 1440 * 96 ≈ 302.9 pixels.
    return kTabStopTwips / 1440.0 * logicalDpiX();
}

int CTarnwickView::WidestLogLinePixels() const {
    // The log lines the program writes, in the language in use, with the
    // widest values they take. The messages of the error record are log
    // lines too (ShowError writes each into the log).
    const std::string release = Text(11015) + " 255.255.255.255";
    std::vector<std::string> texts = {
        FormatText(Text(11020), {std::int64_t{0xFFFFFFFF}}),
        FormatText(Text(11027), {std::string("KV40"), std::int64_t{9}, std::int64_t{99}}),
        FormatText(Text(11028), {std::int64_t{0x31}, std::int64_t{0x12}, std::int64_t{0x2099}}),
        FormatText(Text(11036), {std::int64_t{0xFFFF}}),
        "Windows CE:\t255.255\r\n",
        FormatText(Text(11256), {release}),
        FormatText(Text(11257), {release}),
        Text(11000), Text(11012), Text(11013), Text(11021), Text(11022), Text(11023),
        Text(10055),
    };
    for (unsigned id = 10000; id <= 10026; ++id)
        if (id != 10009 && id != 10020) texts.push_back(Text(id));

    QFont font(DefaultFace(), kDefaultPoints);
    font.setStyleHint(QFont::TypeWriter);
    const QFontMetricsF metrics(font, this);
    const qreal tab = TabStopPixels();
    qreal widest = 0;
    for (const std::string& text : texts) {
        // A text with several lines is measured line by line; runs of CR and LF count as one
        // break.
        for (const QString& line : QString::fromStdString(text).split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
            const int at = line.indexOf(QLatin1Char('\t'));
            qreal width = metrics.horizontalAdvance(at < 0 ? line : line.left(at));
            // One tab stop: text past it begins there, or one blank further.
            if (at >= 0) {
                // Worked case with a 303-pixel stop: text of 100 pixels before the tab puts the
                // rest at 303; text of 320 pixels, already past the stop, puts it at 320 plus one
                // blank.
                width = width < tab ? tab : width + metrics.horizontalAdvance(QLatin1Char(' '));
                width += metrics.horizontalAdvance(line.mid(at + 1));
            }
            widest = std::max(widest, width);
        }
    }
    // The frame and the document margin count on both sides, each margin rounded up to whole
    // pixels.
    const int margins = 2 * (frameWidth() + static_cast<int>(std::ceil(document()->documentMargin())));
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return static_cast<int>(std::ceil(widest)) + margins + scrollBar + 2;
}

QColor CTarnwickView::ToColor(std::uint32_t colour) {
    // The red byte is the lowest: 0x000000FF gives (255, 0, 0). The top byte is ignored.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

std::uint32_t CTarnwickView::FromColor(const QColor& colour) {
    // Alpha is dropped, so FromColor(ToColor(c)) returns c only when c's top byte is zero.
    return static_cast<std::uint32_t>(colour.red()) |
           (static_cast<std::uint32_t>(colour.green()) << 8) |
           (static_cast<std::uint32_t>(colour.blue()) << 16);
}

template <typename Fn>
void CTarnwickView::KeepModified(Fn&& fn) {
    // Without isModified the flag counts as false, and without setModified nothing is restored.
    const bool modified = isModified ? isModified() : false;
    fn();
    if (setModified) setModified(modified);
}

void CTarnwickView::ApplyTabStop() {
    const qreal stop = TabStopPixels();
    QTextOption option = document()->defaultTextOption();
    // The default option covers blocks created later; the block-format merge below puts the same
    // stop on every block already in the log.
    option.setTabs({QTextOption::Tab(stop, QTextOption::LeftTab)});
    document()->setDefaultTextOption(option);

    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setTabPositions({QTextOption::Tab(stop, QTextOption::LeftTab)});
    cursor.mergeBlockFormat(block);
}

void CTarnwickView::SetDefaultLogFormat() {
    QTextCharFormat format;
    format.setFontFamilies({DefaultFace()});
    format.setFontFixedPitch(true);
    format.setFontStyleHint(QFont::TypeWriter);
    format.setFontPointSize(kDefaultPoints);
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    format.setFontStrikeOut(false);
    format.setForeground(ToColor(kLogBlack));
    logFormat_ = format;

    QFont font(DefaultFace(), kDefaultPoints);
    font.setStyleHint(QFont::TypeWriter);
    document()->setDefaultFont(font);

    // Face and size of the whole log go back to the default. Colours and
    // weights stay: a red line written while a document was loading is
    // still a failure after the view has been set up for the document.
    QTextCharFormat face;
    face.setFontFamilies({DefaultFace()});
    face.setFontFixedPitch(true);
    face.setFontStyleHint(QFont::TypeWriter);
    face.setFontPointSize(kDefaultPoints);
    face.setFontStrikeOut(false);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    cursor.mergeCharFormat(face);
    ApplyTabStop();

    // Caret at the start, and the typing format is the plain default, with no colour left over
    // from the last line.
    cursor.movePosition(QTextCursor::Start);
    setTextCursor(cursor);
    setCurrentCharFormat(format);
}

void CTarnwickView::OnInitialUpdate() {
    KeepModified([this] {
        SetDefaultLogFormat();
        setReadOnly(true);
    });
}

void CTarnwickView::AppendLog(const std::string& text, std::uint32_t colour, unsigned effects) {
    // The text is converted on the caller's thread and captured by value, so the view's thread
    // gets its own copy; a worker's call returns only once the line is shown.
    CallOnThreadOf(this, [this, t = ToControlText(text), colour, effects] {
        AppendOnUiThread(t, colour, effects);
    });
}

void CTarnwickView::AppendOnUiThread(const QString& text, std::uint32_t colour, unsigned effects) {
    KeepModified([&] {
        QTextCursor cursor(document());
        // Appends always go to the end, whatever the operator has selected; the caret is then
        // moved there and scrolled into view, so any selection is dropped.
        cursor.movePosition(QTextCursor::End);
        // The face and size of the log's end; colour and effects of the line.
        QTextCharFormat format = logFormat_;
        format.setForeground(ToColor(colour));
        format.setFontWeight((effects & kLogBold) ? QFont::Bold : QFont::Normal);
        format.setFontItalic((effects & kLogItalic) != 0);
        format.setFontUnderline((effects & kLogUnderline) != 0);
        // The line gets its format explicitly, so it never inherits the colour or weight of the
        // previous line.
        cursor.insertText(text, format);
        setTextCursor(cursor);
        ensureCursorVisible();
    });
}

void CTarnwickView::SetLogFormat(std::uint32_t colour, unsigned effects) {
    CallOnThreadOf(this, [this, colour, effects] {
        KeepModified([&] {
            QTextCharFormat format;
            format.setForeground(ToColor(colour));
            format.setFontWeight((effects & kLogBold) ? QFont::Bold : QFont::Normal);
            format.setFontItalic((effects & kLogItalic) != 0);
            format.setFontUnderline((effects & kLogUnderline) != 0);
            QTextCursor cursor = textCursor();
            // Only colour and effects change: a selection takes them, and so does typing.
            // AppendLog builds its format from logFormat_ and its own arguments, not from this
            // one.
            if (cursor.hasSelection()) cursor.mergeCharFormat(format);
            mergeCurrentCharFormat(format);
        });
    });
}

void CTarnwickView::ClearLog() {
    CallOnThreadOf(this, [this] {
        KeepModified([this] {
            // clear() drops the character and block formats, hence the format and the tab stop are
            // set again.
            clear();
            // An empty log keeps the face and size it had.
            setCurrentCharFormat(logFormat_);
            ApplyTabStop();
        });
    });
}

void CTarnwickView::OnFormatFont() {
    KeepModified([this] {
        // Face and size come from logFormat_, with the default face and 11 points where it has
        // none.
        QFont current(logFormat_.fontFamilies().toStringList().value(0, DefaultFace()));
        current.setPointSizeF(logFormat_.fontPointSize() > 0 ? logFormat_.fontPointSize()
                                                               : kDefaultPoints);
        const std::optional<QFont> chosen =
            fontChooser ? fontChooser(current)
                        : LogFontDialog::Choose(this, current, LogFontDialog::kMinPoints,
                                                LogFontDialog::kMaxPoints);
        if (chosen) {
            // Face and size only: red and bold lines keep colour and weight.
            QTextCharFormat change;
            change.setFontFamilies({chosen->family()});
            // A font given in pixels reports a point size of -1, so 11 points are taken instead.
            change.setFontPointSize(chosen->pointSizeF() > 0 ? chosen->pointSizeF()
                                                              : kDefaultPoints);
            change.setFontFixedPitch(chosen->fixedPitch());
            change.setFontStrikeOut(chosen->strikeOut());
            QTextCursor cursor(document());
            cursor.select(QTextCursor::Document);
            cursor.mergeCharFormat(change);
            // Merged into logFormat_ as well, so later appends take the chosen face and size.
            logFormat_.merge(change);
            QFont base = chosen.value();
            document()->setDefaultFont(base);
        }
        // This runs after a cancel too: the caret goes to the end and typing takes the log format.
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        setTextCursor(end);
        setCurrentCharFormat(logFormat_);
    });
}

}  // namespace tarnwick::gui
