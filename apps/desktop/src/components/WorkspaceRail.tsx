// The navigation rail of the main window: areas, build libraries, the notices, settings, transfer and the device.

import {
  ClipboardList,
  FlaskConical,
  Network,
  Wrench,
  PanelLeftClose,
  PanelLeftOpen,
  Play,
  RefreshCw,
  Settings,
  Smartphone,
} from "lucide-react";
import { ArrowLeftRight, Layers, Library, Puzzle } from "lucide-react";
import type { ReactNode } from "react";
import { railDeviceStatus } from "../lib/devices";
import { NoticeLane } from "./feedback/WorkspaceFeedback";
import { NAVIGATION_COLLAPSED_WIDTH, NAVIGATION_DEFAULT_WIDTH } from "../lib/navigationWidth";
import type { WorkspaceArea } from "./useWorkspaceWindow";
import type { BuildLibrary } from "./workspace/BuildArea";
import { useWorkspace } from "./workspace/WorkspaceContext";

export function WorkspaceRail(props: {
  navWidth: number;
  area: WorkspaceArea;
  library: BuildLibrary;
  unarchived: number;
  onResize: (width: number) => void;
  onNavigate: (area: WorkspaceArea) => void;
  onOpenLibrary: (library: BuildLibrary) => void;
  onOpenSettings: () => void;
  onOpenTransfer: () => void;
  onRefreshDevices: () => void;
}) {
  const { area, library } = props;
  const collapsed = props.navWidth === NAVIGATION_COLLAPSED_WIDTH;
  const status = railDeviceStatus(useWorkspace().workspace);
  const toggleLabel = collapsed ? "展开导航栏" : "收起导航栏";
  const libraryButton = (id: BuildLibrary, label: string, icon: ReactNode) => {
    const active = area === "build" && library === id;
    return (
      <button
        type="button"
        className={`rail-item ${active ? "active" : ""}`}
        aria-current={active ? "location" : undefined}
        aria-label={label}
        title={collapsed ? label : undefined}
        onClick={() => props.onOpenLibrary(id)}
      >
        {icon}
        {!collapsed && <span className="rail-text">{label}</span>}
      </button>
    );
  };
  const areaButton = (id: WorkspaceArea, label: string, icon: ReactNode, badge?: number) => (
    <button
      type="button"
      className={`rail-item ${area === id ? "active" : ""}`}
      aria-current={area === id ? "page" : undefined}
      aria-label={label}
      title={collapsed ? label : undefined}
      onClick={() => props.onNavigate(id)}
    >
      {icon}
      {!collapsed && <span className="rail-text">{label}</span>}
      {badge !== undefined && badge > 0 && <span className="rail-badge">{badge}</span>}
    </button>
  );

  return (
    <nav className={`workspace-rail ${collapsed ? "collapsed" : ""}`} aria-label="工作区导航">
      <div className="rail-brand">
        <span className="brand-mark">VN</span>
        {!collapsed && (
          <span className="brand-text">
            <strong>Vessamond</strong>
            <small>Android 验证工作区</small>
          </span>
        )}
      </div>
      <button
        type="button"
        className="rail-toggle"
        aria-label={toggleLabel}
        title={toggleLabel}
        onClick={() => props.onResize(collapsed ? NAVIGATION_DEFAULT_WIDTH : NAVIGATION_COLLAPSED_WIDTH)}
      >
        {collapsed ? <PanelLeftOpen size={18} /> : <PanelLeftClose size={18} />}
      </button>
      {!collapsed && <h2 className="rail-heading">工作区</h2>}
      <div className="rail-group">
        {areaButton("run", "运行", <Play size={18} />)}
        {areaButton("records", "记录", <ClipboardList size={18} />, props.unarchived)}
      </div>
      <div className="rail-divider" aria-hidden="true" />
      {!collapsed && <h2 className="rail-heading">构建资料库</h2>}
      <div className="rail-group">
        {libraryButton("cases", "核例", <FlaskConical size={18} />)}
        {libraryButton("scenarios", "测试场景", <Network size={18} />)}
        {libraryButton("baselines", "项目基线", <Layers size={18} />)}
        {libraryButton("features", "项目特性", <Puzzle size={18} />)}
        {libraryButton("sf", "SF 库", <Library size={18} />)}
        {libraryButton("operations", "检查能力", <Wrench size={18} />)}
      </div>
      <NoticeLane compact={collapsed} />
      <div className="rail-footer">
        <button
          type="button"
          className="rail-item"
          aria-label="应用设置"
          title="配置证据存储位置"
          onClick={props.onOpenSettings}
        >
          <Settings size={18} />
          {!collapsed && <span className="rail-text">应用设置</span>}
        </button>
        <button
          type="button"
          className="rail-item"
          aria-label="数据传输"
          title="分层导入或导出工作区资料"
          onClick={props.onOpenTransfer}
        >
          <ArrowLeftRight size={18} />
          {!collapsed && <span className="rail-text">数据传输</span>}
        </button>
        {collapsed ? (
          <button
            type="button"
            className={`rail-device compact ${status.className}`}
            aria-label="刷新设备状态"
            title={`${status.tooltip} · 点击刷新`}
            onClick={props.onRefreshDevices}
          >
            <Smartphone size={18} />
          </button>
        ) : (
          <div className={`rail-device ${status.className}`}>
            <span className="device-icon" role="img" aria-label={status.label} title={status.tooltip}>
              <Smartphone size={18} />
            </span>
            <span className="device-name" title={status.tooltip}>
              {status.name}
            </span>
            <button
              type="button"
              className="icon-button"
              aria-label="刷新设备状态"
              title="刷新设备状态"
              onClick={props.onRefreshDevices}
            >
              <RefreshCw size={15} />
            </button>
          </div>
        )}
      </div>
    </nav>
  );
}
