// SPDX-License-Identifier: MIT
#include "gui/translator.h"

#include <functional>
#include <mutex>
#include <utility>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>

#include "base/translation.h"
#include "gui/elided_label.h"
#include "views/format.h"

namespace duskmap {

namespace {

// Looks every text up in the "duskmap" gettext domain: the disambiguation is the msgctxt, a
// count asks for the plural form. Qt's context (the class name) plays no part, so one English
// text has one translation wherever it is shown. It remembers which English text each shown
// text came from, so that a language switch can translate captions that are already shown.
class TGettextTranslator final : public QTranslator {
  public:
    // Qt treats an empty result as "not translated here" and keeps looking, ending with the source
    // text itself, so texts without a catalogue entry still show in English.
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(context);
        // A null or empty source has nothing to look up, and nothing is recorded for it.
        if (!sourceText || !*sourceText) return {};
        const char* found = FindTranslation(disambiguation, sourceText, n);
        const QString result = QString::fromUtf8(found ? found : sourceText);
        // Only calls without a count are recorded, so plural texts are never traced back. The key
        // is the text as shown, English when untranslated, so a switch away from English still
        // finds it. QHash::insert replaces an earlier entry, so when two sources give the same
        // shown text the last one wins.
        if (n < 0) {
            std::lock_guard lock(mutex_);
            sources_.insert(result, {QByteArray(sourceText), QByteArray(disambiguation)});
        }
        return found ? result : QString();
    }
    // It loads no file, so it reports content itself to count as a real translator.
    bool isEmpty() const override { return false; }

    // Gives back the English text and disambiguation recorded for shown; returns false and leaves
    // both outputs untouched when shown was never recorded.
    bool Source(const QString& shown, QByteArray& text, QByteArray& disambiguation) const {
        std::lock_guard lock(mutex_);
        const auto it = sources_.constFind(shown);
        if (it == sources_.constEnd()) return false;
        text = it->first;
        disambiguation = it->second;
        return true;
    }

  private:
    // translate is const and may run on any thread, so the record and its lock are mutable and
    // every access takes the lock.
    mutable std::mutex mutex_;
    mutable QHash<QString, std::pair<QByteArray, QByteArray>> sources_;
};

// A function-local static is built on first use and lives until exit, so the address handed to
// installTranslator stays valid.
TGettextTranslator& gettextTranslator() {
    static TGettextTranslator translator;
    return translator;
}

QTranslator& qtTranslator() {
    static QTranslator translator;
    return translator;
}

// Qt's own catalogue for code, when the system has it.
void loadQtTexts(const std::string& code) {
    // Removed first so that a failed load leaves no catalogue of the previous language installed.
    QCoreApplication::removeTranslator(&qtTranslator());
    const QLocale locale(QString::fromStdString(code));
    // Looks for qtbase_<locale> in Qt's translation folder and installs only when a file was
    // found.
    if (qtTranslator().load(locale, "qtbase", "_",
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTranslator());
}

// An empty disambiguation is passed as nullptr, repeating the original call that recorded no
// msgctxt. Going through QCoreApplication records the new result again, so the next switch can
// trace it too.
QString translated(const QByteArray& text, const QByteArray& disambiguation) {
    return QCoreApplication::translate(
        "", text.constData(), disambiguation.isEmpty() ? nullptr : disambiguation.constData());
}

// Re-translates one text of owner. Two English texts may share a translation ("Duplicates" and
// "Duplicate Files" are both "Duplikate"), so the English text found once is kept on the object
// for that role and used again while the object still shows its translation.
template <typename Get, typename Set>
void retranslate(QObject* owner, const QString& role, Get get, Set set) {
    const QString shown = get();
    // An empty text came from no tr() and stays empty.
    if (shown.isEmpty()) return;
    // One property per role, e.g. "duskmapSource.text" or "duskmapSource.item2".
    const QByteArray key = "duskmapSource." + role.toUtf8();
    // The kept list holds the text last set, its English text and its disambiguation.
    const QStringList kept = owner->property(key.constData()).toStringList();
    QByteArray text, disambiguation;
    // The kept entry is used only while the object still shows exactly that text. Example: a label
    // set from "Duplicate Files" shows "Duplikate"; the record may map "Duplikate" to
    // "Duplicates", but the kept entry gives back "Duplicate Files".
    if (kept.size() == 3 && kept[0] == shown) {
        text = kept[1].toUtf8();
        disambiguation = kept[2].toUtf8();
    } else if (!gettextTranslator().Source(shown, text, disambiguation)) {
        return;
    }
    const QString again = translated(text, disambiguation);
    // Stored even when the text is unchanged, so the following switch still has the right English
    // source.
    owner->setProperty(key.constData(), QStringList{again, QString::fromUtf8(text),
                                                    QString::fromUtf8(disambiguation)});
    // Setting only on a change avoids needless relayouts and change signals.
    if (again != shown) set(again);
}

void retranslateWidget(QWidget* w) {
    retranslate(
        w, "windowTitle", [w] { return w->windowTitle(); },
        [w](const QString& t) { w->setWindowTitle(t); });
    retranslate(
        w, "toolTip", [w] { return w->toolTip(); }, [w](const QString& t) { w->setToolTip(t); });
    retranslate(
        w, "statusTip", [w] { return w->statusTip(); },
        [w](const QString& t) { w->setStatusTip(t); });
    retranslate(
        w, "whatsThis", [w] { return w->whatsThis(); },
        [w](const QString& t) { w->setWhatsThis(t); });
    retranslate(
        w, "accessibleName", [w] { return w->accessibleName(); },
        [w](const QString& t) { w->setAccessibleName(t); });
    retranslate(
        w, "accessibleDescription", [w] { return w->accessibleDescription(); },
        [w](const QString& t) { w->setAccessibleDescription(t); });
    // QLabel and QAbstractButton share the role "text"; a widget is never both.
    if (auto* label = qobject_cast<QLabel*>(w))
        retranslate(
            w, "text", [label] { return label->text(); },
            [label](const QString& t) { label->setText(t); });
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        retranslate(
            w, "text", [button] { return button->text(); },
            [button](const QString& t) { button->setText(t); });
    if (auto* box = qobject_cast<QGroupBox*>(w))
        retranslate(
            w, "title", [box] { return box->title(); },
            [box](const QString& t) { box->setTitle(t); });
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        retranslate(
            w, "placeholder", [edit] { return edit->placeholderText(); },
            [edit](const QString& t) { edit->setPlaceholderText(t); });
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // Roles are keyed by position; after items are inserted or removed, the kept[0] == shown
        // check discards an entry that belongs to another item.
        for (int i = 0; i < combo->count(); ++i)
            retranslate(
                w, "item" + QString::number(i), [combo, i] { return combo->itemText(i); },
                [combo, i](const QString& t) { combo->setItemText(i, t); });
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            retranslate(
                w, "tab" + QString::number(i), [tabs, i] { return tabs->tabText(i); },
                [tabs, i](const QString& t) { tabs->setTabText(i, t); });
            retranslate(
                w, "tabTip" + QString::number(i), [tabs, i] { return tabs->tabToolTip(i); },
                [tabs, i](const QString& t) { tabs->setTabToolTip(i, t); });
        }
    }
    // QTableWidget stores its header texts in items, so they are rewritten here. It is itself an
    // item view, and the else below keeps it off the model path.
    if (auto* table = qobject_cast<QTableWidget*>(w)) {
        for (int i = 0; i < table->columnCount(); ++i) {
            QTableWidgetItem* item = table->horizontalHeaderItem(i);
            if (!item) continue;
            retranslate(
                w, "header" + QString::number(i), [item] { return item->text(); },
                [item](const QString& t) { item->setText(t); });
            retranslate(
                w, "headerAccessible" + QString::number(i),
                [item] { return item->data(Qt::AccessibleTextRole).toString(); },
                [item](const QString& t) { item->setData(Qt::AccessibleTextRole, t); });
        }
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        // Models translate their headers and cells when asked; ask again.
        if (QAbstractItemModel* model = view->model()) {
            // Without this check an empty model would report a last column of -1.
            if (model->columnCount() > 0)
                emit model->headerDataChanged(Qt::Horizontal, 0, model->columnCount() - 1);
        }
        // Cells are painted from model data, so a repaint asks the model for its texts anew.
        view->viewport()->update();
    }
}

void retranslateAction(QAction* a) {
    retranslate(
        a, "text", [a] { return a->text(); }, [a](const QString& t) { a->setText(t); });
    retranslate(
        a, "statusTip", [a] { return a->statusTip(); },
        [a](const QString& t) { a->setStatusTip(t); });
    retranslate(
        a, "whatsThis", [a] { return a->whatsThis(); },
        [a](const QString& t) { a->setWhatsThis(t); });
}

} // namespace

void InstallTranslators() {
    QCoreApplication::installTranslator(&gettextTranslator());
    // Qt's catalogue is loaded only when LANGUAGE is set and non-empty; the gettext translator is
    // installed in every case.
    const char* language = std::getenv("LANGUAGE");
    if (language && *language) loadQtTexts(language);
}

void UseLocaleNumberSeparators() {
    // A default QLocale follows the system locale, not the interface language.
    const QLocale numbers;
    TNumberSeparators separators{numbers.groupSeparator().toStdString(),
                                 numbers.decimalPoint().toStdString()};
    // Unchanged, they are left alone: search workers may be reading them.
    if (separators.thousands != NumberSeparators().thousands ||
        separators.decimal != NumberSeparators().decimal)
        SetNumberSeparators(std::move(separators));
}

void SwitchLanguage(const std::string& code, const std::string& localeFolder) {
    // The catalogue changes first, so that everything that translates after this point already
    // gets the new language.
    UseLanguage(code, localeFolder);
    loadQtTexts(code);
    UseLocaleNumberSeparators();
    // installTranslator tells the windows only once the event loop runs; say it in any case.
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once, before this function returns.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
}

QString Retranslated(const QString& shown) {
    QByteArray text, disambiguation;
    // Unknown texts come back unchanged.
    if (!gettextTranslator().Source(shown, text, disambiguation)) return shown;
    return translated(text, disambiguation);
}

namespace {

// Puts a composed text on its label again when the language changes, as long as the label
// still shows what it put there.
class TComposer final : public QObject {
  public:
    // Parented to the label, so it is deleted together with it. It shows the text at once, so
    // there is no need to set it beforehand.
    TComposer(QLabel* label, std::function<QString()> compose)
        : QObject(label), label_(label), compose_(std::move(compose)) {
        setObjectName("duskmapComposer");
        label->installEventFilter(this);
        show();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // When the label's text was replaced by other code, the composer stays but no longer
        // touches it. Returning false lets the label handle the event as well.
        if (watched == label_ && event->type() == QEvent::LanguageChange && shows(shown_)) show();
        return false;
    }

  private:
    bool shows(const QString& text) const {
        // An elided label may show a shortened text, so its full text is compared instead.
        if (auto* elided = qobject_cast<TElidedLabel*>(label_)) return elided->FullText() == text;
        return label_->text() == text;
    }
    void show() {
        shown_ = compose_();
        if (auto* elided = qobject_cast<TElidedLabel*>(label_)) {
            elided->SetFullText(shown_);
        } else {
            label_->setText(shown_);
        }
    }

    QLabel* label_;
    std::function<QString()> compose_;
    QString shown_;
};

} // namespace

void SetComposedText(QLabel* label, std::function<QString()> compose) {
    // Only one composer per label: a second one would rewrite the text after the first. Deleting
    // the old one also removes its event filter.
    delete label->findChild<TComposer*>("duskmapComposer", Qt::FindDirectChildrenOnly);
    new TComposer(label, std::move(compose));
}

void RetranslateWidgets(QWidget* root) {
    // A null root is ignored.
    if (!root) return;
    retranslateWidget(root);
    // findChildren searches recursively, so every widget below root is reached, not only its
    // direct children.
    for (QWidget* w : root->findChildren<QWidget*>())
        retranslateWidget(w);
    // Actions added to root and actions owned by it are separate sets; an action in both is
    // handled twice, and the second pass finds its text unchanged.
    for (QAction* a : root->actions())
        retranslateAction(a);
    for (QAction* a : root->findChildren<QAction*>())
        retranslateAction(a);
}

} // namespace duskmap
