// The properties dialog: one row of the file list or the folder tree as a
// two-column table, with a reduced preview of a picture to its left. << and
// >> walk the neighbouring rows; a right-click on a value copies it.
#pragma once
#include <QDialog>
#include <QImage>
#include <functional>
#include <future>
#include <vector>

#include "ui/PicturePreview.h"
#include "ui/core/PropertyRules.h"

class QPushButton;
class QTableWidget;

// Fills the record of a row (the view's GetPropertyRecord): false when the
// row cannot be described (the table then stays as it was).
using PropertyRecordSource = std::function<bool(int position, bool fromTree, PropertyRecord& record)>;

class CPropertyDlg : public QDialog {
  Q_OBJECT
 public:
  enum { IDD = 158, kList = 1053, kPrevious = 1436, kNext = 1437 };
  CPropertyDlg(PropertyRecordSource source, QWidget* parent = nullptr);
  // Waits for the picture still decoding (its worker posts to it).
  ~CPropertyDlg() override;

  void SetPosition(int position, int last, bool fromTree);
  // OnInitDialog: caption, sizes, columns, the first row.
  void Init();
  void OnPrevious();
  void OnNext();
  // Copies the value of a row to the clipboard.
  void OnCopy(int row);
  // Whether a right-click on (row, column) offers Copy.
  bool OffersCopy(int row, int column) const;

  // ---- reading (tests) ----
  // Those about the picture first wait for its decoding and show it.
  QTableWidget* Table() const { return table_; }
  QPushButton* PreviousButton() const { return prev_; }
  QPushButton* NextButton() const { return next_; }
  int Position() const { return position_; }
  bool PictureRequested() const { return requested_; }
  bool PictureDrawn() {
    FinishPreview();
    return drawn_;
  }
  const DecodedPreview& Preview() {
    FinishPreview();
    return preview_;
  }
  PreviewBox Box() {
    FinishPreview();
    return box_;
  }
  QSize MinimumTrackingSize() {
    FinishPreview();
    return minTrack_;
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LoadItem();
  // One picture decodes at a time; the row shown last waits for it (rows
  // stepped over meanwhile are never decoded).
  void StartWanted();
  // Takes the decode's result (its worker is done or about to be); the
  // row's own picture is laid out.
  void TakeJob();
  // Waits for the row's own picture.
  void FinishPreview();
  void Fill();
  void LayOutControls();
  int LabelWidth(bool volume) const;

  PropertyRecordSource source_;
  PropertyRecord record_;
  int position_ = 0, last_ = 0;
  bool fromTree_ = false;
  bool firstLoad_ = true;
  bool showedVolume_ = false;
  bool requested_ = false, drawn_ = false;
  // The box is the picture's: drawn, or its size known from its header
  // while it decodes.
  bool pictureBox_ = false;
  DecodedPreview preview_;
  PreviewDims provisional_;
  uint64_t generation_ = 0;      // of the row shown
  bool decoded_ = false;         // the row's picture is in preview_
  std::vector<uint8_t> wanted_;  // the row's bytes, while another decodes
  bool wantedSet_ = false;
  std::shared_future<DecodedPreview> job_;
  uint64_t jobGeneration_ = 0, jobId_ = 0;
  PreviewBox box_;
  int u_ = 8, buttonH_ = 23;
  QSize baseClient_, minTrack_;
  QTableWidget* table_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* prev_ = nullptr;
  QPushButton* next_ = nullptr;
};

// The Properties command's call: shows the dialog modally for the row at
// position (0..last) of the list or, fromTree, of the folder tree. Runs
// through RunDialog, so tests can answer it.
void ShowPropertiesDialog(PropertyRecordSource source, int position, int last, bool fromTree, QWidget* parent);
