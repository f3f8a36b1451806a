#pragma once

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QReadWriteLock>
#include <QtCore/QString>
#include <QtCore/QTranslator>
#include <QtCore/QVariantList>

namespace Rureva {

// An object whose shown texts depend on the interface language.
class IDynamicUpdate {
 public:
  virtual ~IDynamicUpdate() = default;
  virtual void UpdateTranslation() = 0;
};

// Serves every user-visible text from the JSON table of the current
// language; a key the language has no text for shows its English text.
class CrvTranslator : public QTranslator {
  Q_OBJECT
  Q_PROPERTY(QString emptyStr READ getEmptyStr NOTIFY languageChanged)

 public:
  static CrvTranslator* GetInstance();

  explicit CrvTranslator(QObject* parent = nullptr);

  bool load(const QString& filename, const QString& directory, const QString& search_delimiters,
            const QString& suffix);
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override;

  Q_INVOKABLE QString Str(const QString& lookup) const;
  // The languages that have a translation table, as {id, name} maps.
  Q_INVOKABLE QVariantList availableLanguages() const;
  QString getEmptyStr() const;

  void onChangeLanguage(const QString& language);
  void AddTranslationObservers(const QString& name, IDynamicUpdate* observer);

  // The file chosen for a language: the downloaded one when it exists, else
  // the built-in one (and the stored translation version is cleared).
  static QString ChooseTranslationFile(const QString& language);

 signals:
  void languageChanged();

 private:
  mutable QReadWriteLock lock_;
  QMap<QString, QString> table_;
  QMap<QString, QString> english_;
  // An observer that is also a QObject is watched, so that one destroyed
  // without telling the translator is skipped rather than called.
  struct Observer {
    IDynamicUpdate* observer = nullptr;
    QPointer<QObject> object;
    bool watched = false;
  };
  QHash<QString, Observer> observers_;
};

}  // namespace Rureva
