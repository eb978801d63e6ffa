#include "vessamond/desktop/run/pause_cleanup.hpp"

namespace vessamond::desktop {

boost::asio::awaitable<engine::EngineResult<void>> cleanup_waiting_case(const AppState&, model::ExecutionSnapshot,
                                                                        model::TestSessionSnapshot) {
  co_return std::unexpected(engine::EngineError::invalid("暂停清理尚未完成"));
}

}  // namespace vessamond::desktop
