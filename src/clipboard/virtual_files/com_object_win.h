// What every virtual-file COM object shares: its reference count, the free-threaded marshaler it
// aggregates (the objects are agile), a count of live objects for leak checks, and the guard that
// keeps exceptions from crossing the COM boundary.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <new>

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

// Reference count and marshaler of an object whose primary interface is `Primary`.
template <class Primary>
class ComObjectBase {
 protected:
  ComObjectBase() { count_object(1); }
  virtual ~ComObjectBase() {
    if (marshaler_) marshaler_->Release();
    count_object(-1);
  }

  // Called by the most derived object once it is whole: the marshaler takes it as its outer object.
  void aggregate_marshaler(IUnknown* outer) {
    if (FAILED(::CoCreateFreeThreadedMarshaler(outer, &marshaler_))) marshaler_ = nullptr;
  }

  // The common part of QueryInterface: IUnknown and IAgileObject answer with `self`; IMarshal
  // goes to the free-threaded marshaler.
  HRESULT query_common(REFIID iid, IUnknown* self, void** out) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IAgileObject))) {
      *out = self;
      self->AddRef();
      return S_OK;
    }
    if (IsEqualIID(iid, IID_IMarshal) && marshaler_) return marshaler_->QueryInterface(iid, out);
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
  std::atomic<ULONG> references_{1};
  IUnknown* marshaler_ = nullptr;
};

}  // namespace detail
}  // namespace brm::clipboard
