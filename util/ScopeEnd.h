// A call made when a scope ends, however it ends (return or exception).
#pragma once

#include <utility>

template <typename F> class TAtScopeEnd {
public:
  explicit TAtScopeEnd(F ACall) : FCall(std::move(ACall)) {}
  ~TAtScopeEnd() { FCall(); }
  TAtScopeEnd(const TAtScopeEnd&) = delete;
  TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

private:
  F FCall;
};
