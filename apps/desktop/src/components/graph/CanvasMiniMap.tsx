// The canvas's overview in its corner: every node a rectangle of one path, so that a graph of
// hundreds of nodes is one element drawn once per change of the nodes, not a component per node
// that each pan of the canvas visits. Dragging in it moves the view; the wheel zooms.

import { Panel, useStore, useStoreApi, type ReactFlowState } from "@xyflow/react";
import { useEffect, useMemo, useRef, type PointerEvent as ReactPointerEvent } from "react";
import { caseNodeHeight, caseNodeWidth } from "../../lib/graph/caseGraphLayout";
import type { WorkflowCanvasNodeType } from "./WorkflowCanvasNode";

const WIDTH = 150;
const HEIGHT = 100;
// Margin around the drawn area, in minimap pixels.
const OFFSET = 5;
const RADIUS = 6;

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The nodes as one path of rounded rectangles, and the box around them (null when none). */
export function miniMapShapes(nodes: readonly WorkflowCanvasNodeType[]): { path: string; bounds: Box | null } {
  let path = "";
  let [minX, minY, maxX, maxY] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const node of nodes) {
    if (node.hidden) continue;
    const { x, y } = node.position;
    const w = node.width ?? caseNodeWidth;
    const h = node.height ?? caseNodeHeight;
    const r = Math.min(RADIUS, w / 2, h / 2);
    path +=
      `M${x + r},${y}h${w - 2 * r}a${r},${r} 0 0 1 ${r},${r}v${h - 2 * r}a${r},${r} 0 0 1 ${-r},${r}` +
      `h${2 * r - w}a${r},${r} 0 0 1 ${-r},${-r}v${2 * r - h}a${r},${r} 0 0 1 ${r},${-r}z`;
    minX = Math.min(minX, x);
    minY = Math.min(minY, y);
    maxX = Math.max(maxX, x + w);
    maxY = Math.max(maxY, y + h);
  }
  return { path, bounds: path ? { x: minX, y: minY, width: maxX - minX, height: maxY - minY } : null };
}

const union = (a: Box, b: Box | null): Box => {
  if (!b) return a;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
  };
};

const transformOf = (s: ReactFlowState) => s.transform;
const widthOf = (s: ReactFlowState) => s.width;
const heightOf = (s: ReactFlowState) => s.height;

export function CanvasMiniMap(props: { nodes: readonly WorkflowCanvasNodeType[]; label: string }) {
  const store = useStoreApi<WorkflowCanvasNodeType>();
  const [tx, ty, zoom] = useStore(transformOf);
  const flowWidth = useStore(widthOf);
  const flowHeight = useStore(heightOf);
  const shapes = useMemo(() => miniMapShapes(props.nodes), [props.nodes]);
  const view = { x: -tx / zoom, y: -ty / zoom, width: flowWidth / zoom, height: flowHeight / zoom };
  const area = union(view, shapes.bounds);
  const scale = Math.max(area.width / WIDTH, area.height / HEIGHT);
  const offset = OFFSET * scale;
  const box = {
    x: area.x - (scale * WIDTH - area.width) / 2 - offset,
    y: area.y - (scale * HEIGHT - area.height) / 2 - offset,
    width: scale * WIDTH + 2 * offset,
    height: scale * HEIGHT + 2 * offset,
  };
  const scaleRef = useRef(scale);
  scaleRef.current = scale;

  const moveBy = (dx: number, dy: number, nextZoom?: number) => {
    const { transform, panZoom, width, height, minZoom, maxZoom } = store.getState();
    const [x, y, z] = transform;
    if (nextZoom === undefined) {
      void panZoom?.setViewport({ x: x - dx * z, y: y - dy * z, zoom: z });
      return;
    }
    // Zooms about the middle of the view.
    const to = Math.min(maxZoom, Math.max(minZoom, nextZoom));
    const cx = (width / 2 - x) / z;
    const cy = (height / 2 - y) / z;
    void panZoom?.setViewport({ x: width / 2 - cx * to, y: height / 2 - cy * to, zoom: to });
  };

  const drag = useRef<{ x: number; y: number } | null>(null);
  const onPointerDown = (event: ReactPointerEvent<SVGSVGElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { x: event.clientX, y: event.clientY };
  };
  const onPointerMove = (event: ReactPointerEvent<SVGSVGElement>) => {
    const from = drag.current;
    if (!from) return;
    drag.current = { x: event.clientX, y: event.clientY };
    moveBy((event.clientX - from.x) * scaleRef.current, (event.clientY - from.y) * scaleRef.current);
  };
  const onPointerUp = () => {
    drag.current = null;
  };

  // The wheel is taken here, not by the page: a listener that may prevent the scroll.
  const svg = useRef<SVGSVGElement>(null);
  const moveByRef = useRef(moveBy);
  moveByRef.current = moveBy;
  useEffect(() => {
    const element = svg.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const z = store.getState().transform[2];
      moveByRef.current(0, 0, z * Math.pow(2, -event.deltaY * 0.002));
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [store]);

  const outer = `M${box.x - offset},${box.y - offset}h${box.width + 2 * offset}v${box.height + 2 * offset}h${-box.width - 2 * offset}z`;
  const inner = `M${view.x},${view.y}h${view.width}v${view.height}h${-view.width}z`;
  return (
    <Panel position="bottom-right" className="react-flow__minimap canvas-minimap">
      <svg
        ref={svg}
        width={WIDTH}
        height={HEIGHT}
        viewBox={`${box.x} ${box.y} ${box.width} ${box.height}`}
        className="react-flow__minimap-svg"
        role="img"
        aria-label={props.label}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
      >
        <path className="canvas-minimap-nodes" d={shapes.path} shapeRendering="crispEdges" />
        <path className="react-flow__minimap-mask" d={`${outer} ${inner}`} fillRule="evenodd" pointerEvents="none" />
      </svg>
    </Panel>
  );
}
