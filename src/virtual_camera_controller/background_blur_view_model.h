#pragma once

// Whether the enhanced ("bokeh") background blur is offered on this
// machine, at 4K, and for the preview format in use, with the tooltip key
// the interface shows beside the control.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace Rureva {

class BackgroundBlurViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool needBokehTest READ needBokehTest NOTIFY needBokehTestChanged)
  Q_PROPERTY(bool supportBokeh READ supportBokeh NOTIFY supportBokehChanged)
  Q_PROPERTY(bool support4KBokeh READ support4KBokeh NOTIFY support4KBokehChanged)
  Q_PROPERTY(bool bokehEnabled READ bokehEnabled NOTIFY bokehEnabledChanged)
  Q_PROPERTY(QString bokehToolTip READ bokehToolTip NOTIFY bokehToolTipChanged)

 public:
  // The machine's answers, taken once at construction.
  struct Facts {
    bool blur_gpu_mode = false;
    bool blur_4k_gpu_mode = false;
    QStringList gpu_names;
    QStringList tested_gpu_names;
    bool tested_bokeh = false;
    bool tested_4k_bokeh = false;
  };
  using FactsSource = std::function<Facts()>;
  using Is4kQuery = std::function<bool()>;

  // `facts` empty: the shell's helpers and the bokeh test file; `is4k`
  // empty: the previewer.
  explicit BackgroundBlurViewModel(QObject* parent = nullptr, const FactsSource& facts = FactsSource(),
                                   Is4kQuery is4k = Is4kQuery());

  bool needBokehTest() const { return false; }
  bool supportBokeh() const { return blur_gpu_mode_ || tested_bokeh_; }
  bool support4KBokeh() const { return blur_4k_gpu_mode_ || tested_4k_bokeh_; }
  bool bokehEnabled() const;
  QString bokehToolTip() const;

  Q_INVOKABLE void amdBokehTest() {}

 signals:
  void needBokehTestChanged();
  void supportBokehChanged();
  void support4KBokehChanged();
  void bokehEnabledChanged();
  void bokehToolTipChanged();
  void bokehTestResultChanged();
  void showAmdBokehTost();
  void showMainWindow();

 private:
  bool PreviewIs4k() const;

  bool blur_gpu_mode_ = false;
  bool blur_4k_gpu_mode_ = false;
  bool tested_bokeh_ = false;
  bool tested_4k_bokeh_ = false;
  Is4kQuery is4k_;
};

}  // namespace Rureva
