#pragma once

#include <QString>
#include <QVector>
#include <QWizard>
#include <optional>

#include "search/FileSearch.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace zida {
class CFileSystemNode;
}

namespace zida::app {

// One entry of the type page: what it is called and the extensions it stands for.
struct SearchFileType {
  QString name;
  QString extensions;  // "*.jpg;*.jpeg", or "*"
};

// "(All Files)" and "File" first, then every type the MIME database knows by
// extension, by name. Built once per process.
const QVector<SearchFileType>& SearchFileTypes();

// The "Search files" wizard: name, type, date, size and other parameters.
// Each page after the first is switched on by its own box; Finish is offered
// on every page.
class CSearchWizard : public QWizard {
  Q_OBJECT
 public:
  // `root` (may be null) offers its volumes as search locations after "(Anywhere)".
  explicit CSearchWizard(QWidget* parent, CFileSystemNode* root = nullptr);

  // What the pages hold now, not yet compiled. Dates of "in last" end now.
  SearchCriteria Criteria() const;

 private:
  QLineEdit* name_;
  QCheckBox* autoSelect_;
  QComboBox* location_;
  QCheckBox* typeOn_;
  QComboBox* type_;
  QCheckBox* dateOn_;
  QComboBox* dateKind_;
  QRadioButton* lastMonths_;
  QRadioButton* lastDays_;
  QRadioButton* between_;
  QSpinBox* months_;
  QSpinBox* days_;
  QDateTimeEdit* from_;
  QDateTimeEdit* to_;
  QCheckBox* sizeOn_;
  QComboBox* sizeMode_;
  QSpinBox* sizeKb_;
  QCheckBox* otherOn_;
  QCheckBox* caseSensitive_;
};

// Shows the wizard. The criteria on Finish; nothing when cancelled, or when
// the name holds a character no file name has (string 201 is shown then).
std::optional<SearchCriteria> RunSearchWizard(QWidget* parent, CFileSystemNode* root = nullptr);

}  // namespace zida::app
