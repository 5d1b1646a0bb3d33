// The convolution matrix engine: filters one picture into another with small
// integer matrices (sharpening, blurring, edge detection, embossing, colour
// reduction, a displacement "map"). A filter is a set of passes; each pass
// has its matrices, a main procedure giving one value per matrix for every
// pixel, a result procedure turning those values into the output byte, a
// granularity, a border procedure for pixels whose window does not fit the
// plane, and the number of planes it works on. A pass is cut into horizontal
// stripes run as one sliced task on the process-wide task pool.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "picture/qelpicture_base.h"

namespace qel {

class ITask;
struct TStripeProc;

enum E_TMatrixProcType : uint8_t { MPT_MainProc, MPT_ResultProc, MPT_BorderProc };
enum E_BorderPosition : uint8_t { BP_Top, BD_Bottom, BD_Left, BD_Right };

using TSmallintArray = std::vector<int16_t>;

// The value of matrix `index` (of `area` coefficients) for the stripe's
// current pixel.
using TMatrix_proc = double (*)(TStripeProc& aStripe, int32_t index, int32_t area);
// The output byte from the values of the pass's matrices.
using Tresult_proc = void (*)(TStripeProc& aStripe, const double* aResults, int32_t aCount, double aDivisor,
                              int32_t aGranularity, uint8_t& aResult);
// Treats the border pixels at one position of the stripe's current row (or
// its top and bottom rows).
using Tborder_proc = void (*)(TStripeProc& aStripe, E_BorderPosition aPosition);

struct TMatrixProcInfo {
  E_TMatrixProcType proc_type;
  std::string_view proc_name;
  void* proc_address;
};

// The 12 procedures in their fixed order.
const std::array<TMatrixProcInfo, 12>& matrix_proc_table();
// By name among the entries of the type, ASCII case ignored; "default",
// "average" or "source_copy" for an unknown name.
TMatrix_proc find_main_proc(std::string_view name);
Tresult_proc find_result_proc(std::string_view name);
Tborder_proc find_border_proc(std::string_view name);
// The first entry of the type holding the procedure; the type's default name
// for an unknown one.
std::string_view main_proc_name(TMatrix_proc proc);
std::string_view result_proc_name(Tresult_proc proc);
std::string_view border_proc_name(Tborder_proc proc);

// One named preset: per pass, the coefficients (comma-separated) and the
// names and numbers of its procedures.
struct TMatrixRecPreset {
  std::string_view preset_name;
  std::string_view preset_purpose;
  std::vector<std::string> matrices;
  std::vector<std::string> mtx_procs;
  std::vector<std::string> mtx_result_procs;
  std::vector<std::string> mtx_result_steps;
  std::vector<std::string> mtx_border_procs;
  std::vector<std::string> mtx_planes_target;

  // The configuration text of a set made from the preset; empty when that fails.
  std::string matrix_config() const;
};

// The 27 presets in their fixed order.
const std::vector<TMatrixRecPreset>& matrix_presets();
// The first preset whose name equals name (ASCII case ignored); "None" for
// an empty or unknown name.
const TMatrixRecPreset& find_matrix_preset(std::string_view name);

// Stripes of a pass over `range` rows with `workers` workers: halved from the
// worker count while at least 2 and a stripe would have fewer than 120 rows.
int32_t convolution_stripe_count(int32_t range, int32_t workers);

// A prepared filter. One thread at a time (the convolution filter holds its
// monitor); the stripes of a run share no writable state.
class TMatrixRec {
 public:
  TMatrixRec();
  ~TMatrixRec();
  TMatrixRec(const TMatrixRec&) = delete;
  TMatrixRec& operator=(const TMatrixRec&) = delete;

  std::vector<TSmallintArray> matrices;
  std::vector<TMatrix_proc> mtx_main_procs;
  std::vector<Tresult_proc> mtx_result_procs;
  std::vector<uint8_t> mtx_result_steps;
  std::vector<Tborder_proc> mtx_border_procs;
  std::vector<uint8_t> mtx_planes_target;
  int16_t pass_count = 0;

  // A set from six arrays of texts, one element per pass; false (every
  // array emptied) unless there is at least one pass, every array has one
  // element per pass and every matrix text has a coefficient.
  bool init(const std::vector<std::string>& aMatrices, const std::vector<std::string>& aProcs,
            const std::vector<std::string>& aResultProcs, const std::vector<std::string>& aResultSteps,
            const std::vector<std::string>& aBorderProcs, const std::vector<std::string>& aPlanesTarget);
  bool init(const TMatrixRecPreset& preset);
  // The empty set ("None"); false.
  bool init();
  void clear();
  // True when every array holds pass_count elements and pass_count is above
  // 0: only such a set is applied.
  bool valid() const;

  // "key=value" lines ended by CR LF; empty without passes.
  std::string matrix_config() const;
  // Reads a configuration text; an empty text changes nothing. A pass count
  // that is missing or is not a number raises EConvertError (the arrays read
  // before stay set).
  void set_matrix_config(std::string_view text);

  // Filters aSrc into aDst (same format, AV_PIX_FMT_YUV420P or
  // AV_PIX_FMT_BGRA; false, nothing touched, otherwise). aMap may be null.
  // aRangeY rows from the top are filtered (0: the destination's height).
  // workers: the stripes to start from (0: the task pool's worker count). An
  // invalid set leaves the destination untouched and answers true.
  bool apply_filter(const TQelPictureBase* aSrc, TQelPictureBase* aDst, const TQelPictureBase* aMap,
                    float aIntensity, int16_t aRangeY, int32_t workers = 0);

 private:
  std::shared_ptr<ITask> Ftask;  // the sliced task, reused from run to run
};

}  // namespace qel
