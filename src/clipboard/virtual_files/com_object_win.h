// What every virtual-file COM object shares: its reference count, the free-threaded marshaler it
// aggregates (the objects are agile), the objects it was handed out with, a count of live objects
// for leak checks, and the guard that keeps exceptions from crossing the COM boundary.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <memory>
#include <new>

#include "clipboard/virtual_files/handed_out_objects_win.h"

namespace brm::clipboard {

// Data objects, enumerators and streams alive in this process.
long live_virtual_file_objects();

namespace detail {

void count_object(long delta);

// Runs `body`; an exception becomes an HRESULT instead of crossing into COM.
template <class Body>
HRESULT com_guard(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Reference count and marshaler of one object, and its membership of the objects it is cut off with.
class ComObjectBase {
 protected:
  explicit ComObjectBase(std::shared_ptr<HandedOutObjects> handed_out) : handed_out_(std::move(handed_out)) {
    handed_out_->add(this);
    count_object(1);
  }
  virtual ~ComObjectBase() {
    handed_out_->remove(this);
    if (marshaler_) marshaler_->Release();
    count_object(-1);
  }

  // The object's IUnknown, by which COM knows it.
  virtual IUnknown* identity() = 0;

  // Once true, a call that could wait, or hand out another object, answers HandedOutObjects::kCutOff.
  bool cut_off() const { return handed_out_->cut_off(); }
  const std::shared_ptr<HandedOutObjects>& handed_out() const { return handed_out_; }

  // Called by the most derived object once it is whole: the marshaler takes it as its outer object.
  void aggregate_marshaler(IUnknown* outer) {
    if (FAILED(::CoCreateFreeThreadedMarshaler(outer, &marshaler_))) marshaler_ = nullptr;
  }

  // The common part of QueryInterface: IUnknown and IAgileObject answer with `self`; IMarshal
  // goes to the free-threaded marshaler until the object is cut off. Then COM's standard marshaler
  // stands in, and only that one disconnects the stubs that serve other programs (the free-threaded
  // one leaves them alone).
  HRESULT query_common(REFIID iid, IUnknown* self, void** out) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IAgileObject))) {
      *out = self;
      self->AddRef();
      return S_OK;
    }
    if (IsEqualIID(iid, IID_IMarshal) && marshaler_ && !cut_off()) return marshaler_->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }

  ULONG add_ref() { return ++references_; }
  ULONG release() {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  friend class brm::clipboard::HandedOutObjects;

  // A reference for the cut-off, unless the last one has gone and the object is on its way out.
  bool try_add_ref() {
    ULONG count = references_.load();
    while (count != 0) {
      if (references_.compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
  }

  const std::shared_ptr<HandedOutObjects> handed_out_;
  std::atomic<ULONG> references_{1};
  IUnknown* marshaler_ = nullptr;
};

}  // namespace detail
}  // namespace brm::clipboard
