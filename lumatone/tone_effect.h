// A tone effect from its description: the instance data, Apply and ApplyInPlace
// in their long and one-argument forms, Construct/Destruct and the records.
//
// ToneMethods<Effect, Record> gives the methods of any tone effect whose
// description Effect has:
//   Data     the instance data: IgnoreAlphaWord ignoreAlpha first, a Ref mask,
//            each member's default the property's initial value
//   Job      the job: FilterJob head first
//   Values   std::tuple of the Integer arguments between source and mask
//   Prepare(job, values...) -> ToneWorkers: fills the job and gives the row
//            workers, or {} when a value is refused
//   Current(data) -> Values: the properties the one-argument forms use
// Record is the effect's class record (its data offset is the host's).
//
// SingleValueEffect<Formula, Setting, Record> is a whole effect of one Integer
// value in Setting's range: Formula gives Job, Prepare(job, value) for a value
// in range, and the row kernels Plain and Masked.
#pragma once

#include <cstddef>
#include <tuple>

#include "lumatone/classes.h"
#include "lumatone/effect_settings.h"
#include "pictures/picture_access.h"

namespace lumatone {

// The thread count the tone effects ask for under CPU_USE_AUTOMATIC.
inline constexpr int32_t kToneAutoThreads = 2;

// The row workers of one call: plain runs, and runs under a mask.
struct ToneWorkers {
  RowWorker plain, masked;
};

// The workers running Kernels::Plain and Kernels::Masked over a Job.
template <typename Kernels, typename Job>
constexpr ToneWorkers WorkersOf() {
  return {ToneWorker<Job, Kernels::Plain>, ToneWorker<Job, Kernels::Masked>};
}

template <typename Effect, hostbind::ClassRecord& Record, typename Values = typename Effect::Values>
struct ToneMethods;

template <typename Effect, hostbind::ClassRecord& Record, typename... V>
struct ToneMethods<Effect, Record, std::tuple<V...>> {
  using Data = typename Effect::Data;
  using Job = typename Effect::Job;

  static Data* DataOf(Ref self) { return hostbind::InstanceData<Data>(self, Record); }
  // The "MPImageFilter" part, directly in front of the effect's own data.
  static FilterBase& BaseOf(Ref self) { return *pictures::FilterBaseBefore(DataOf(self)); }

  // The engine's ApplyToNew, then the source's mask on the result unless
  // IgnoreAlpha. Refused arguments set ILLEGAL_INPUT_PARAMETER and give nil.
  static Ref Apply(Ref self, Ref source, V... values, Ref mask) noexcept {
    Job job{};
    const ToneWorkers workers = Prepared(self, source, job, values...);
    if (workers.plain == nullptr) return nullptr;
    const bool ignoreAlpha = DataOf(self)->ignoreAlpha.ignoreAlpha;  // as the call began
    FilterBase& base = BaseOf(self);
    Ref result = base.applyToNew(&base, &job.head, workers.plain, workers.masked, source, mask,
                                 kToneAutoThreads);
    if (!ignoreAlpha) pictures::CarrySourceMask(source, result);
    return result;
  }

  static void ApplyInPlace(Ref self, Ref source, V... values, Ref mask) noexcept {
    Job job{};
    const ToneWorkers workers = Prepared(self, source, job, values...);
    if (workers.plain == nullptr) return;
    FilterBase& base = BaseOf(self);
    base.applyInPlaceRows(&base, &job.head, workers.plain, workers.masked, source, mask,
                          kToneAutoThreads);
  }

  static Ref ApplyCurrent(Ref self, Ref source) noexcept {
    const Data& data = *DataOf(self);
    return std::apply([&](V... values) { return Apply(self, source, values..., data.mask); },
                      Effect::Current(data));
  }

  static void ApplyInPlaceCurrent(Ref self, Ref source) noexcept {
    const Data& data = *DataOf(self);
    std::apply([&](V... values) { ApplyInPlace(self, source, values..., data.mask); },
               Effect::Current(data));
  }

  static void Construct(Ref self) noexcept { *DataOf(self) = Data{}; }
  static void Destruct(Ref self) noexcept { DropStored(DataOf(self)->mask); }

  // The records every tone effect starts its tables with.
  static hostbind::PropertyRecord IgnoreAlphaProperty() {
    return hostbind::Stored("IgnoreAlpha", "Boolean", offsetof(Data, ignoreAlpha));
  }
  static hostbind::PropertyRecord MaskProperty() {
    return hostbind::Stored("Mask", "Picture", offsetof(Data, mask));
  }
  // The one-argument forms, the last two methods of every tone effect.
  static hostbind::MethodRecord ApplyCurrentMethod() {
    return {.handler = hostbind::library::HandlerOf(ApplyCurrent),
            .declaration = "Apply(source as Picture) as Picture"};
  }
  static hostbind::MethodRecord ApplyInPlaceCurrentMethod() {
    return {.handler = hostbind::library::HandlerOf(ApplyInPlaceCurrent),
            .declaration = "ApplyInPlace(source as Picture)"};
  }

  // The class record: a subclass of "MPImageFilter" with both effect interfaces.
  template <size_t P, size_t M>
  static hostbind::ClassRecord Class(const char* name, hostbind::PropertyRecord (&properties)[P],
                                     hostbind::MethodRecord (&methods)[M]) {
    return {.version = hostbind::kRecordVersion,
            .name = name,
            .superName = "MPImageFilter",
            .dataSize = sizeof(Data),
            .constructor = hostbind::library::HandlerOf(Construct),
            .destructor = hostbind::library::HandlerOf(Destruct),
            .properties = properties,
            .propertyCount = P,
            .methods = methods,
            .methodCount = M,
            .interfaces = "IGraphicsEffect,IGraphicsEffectInPlace"};
  }

 private:
  // The job prepared, or ILLEGAL_INPUT_PARAMETER for a nil source or a refused value.
  static ToneWorkers Prepared(Ref self, Ref source, Job& job, V... values) {
    const ToneWorkers workers = source == nullptr ? ToneWorkers{} : Effect::Prepare(job, values...);
    if (workers.plain == nullptr) BaseOf(self).errorCode = kIllegalInputParameter;
    return workers;
  }
};

// The instance data of an effect of one Integer value.
struct ToneValueData {
  IgnoreAlphaWord ignoreAlpha;
  int32_t value;  // the setting's property
  Ref mask;       // "Mask"
};
static_assert(sizeof(void*) != 4 || sizeof(ToneValueData) == 12);

template <typename Formula, const EffectSetting& Setting, hostbind::ClassRecord& Record>
class SingleValueEffect {
  struct Description {
    using Data = ToneValueData;
    using Job = typename Formula::Job;
    using Values = std::tuple<int32_t>;
    static ToneWorkers Prepare(Job& job, int32_t value) {
      if (!Accepts(Setting, value)) return {};
      Formula::Prepare(job, value);
      return WorkersOf<Formula, Job>();
    }
    static Values Current(const Data& data) { return {data.value}; }
  };
  using Methods = ToneMethods<Description, Record>;

  static inline hostbind::PropertyRecord properties[] = {
      Methods::IgnoreAlphaProperty(),
      Methods::MaskProperty(),
      hostbind::Stored(Setting.property, "Integer", offsetof(ToneValueData, value)),
  };
  static inline hostbind::MethodRecord methods[] = {
      {.handler = hostbind::library::HandlerOf(Methods::Apply),
       .declaration = "Apply(source as Picture,value as Integer,mask as Picture) as Picture"},
      {.handler = hostbind::library::HandlerOf(Methods::ApplyInPlace),
       .declaration = "ApplyInPlace(source as Picture, value as Integer,mask as Picture)"},
      Methods::ApplyCurrentMethod(),
      Methods::ApplyInPlaceCurrentMethod(),
  };

 public:
  static hostbind::ClassRecord Class() {
    return Methods::Class(Setting.className, properties, methods);
  }
};

}  // namespace lumatone
