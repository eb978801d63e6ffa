// State of the canvas view: the canvas nodes and edges drawn from the graph, framing, and the
// rules of connecting, reconnecting, deleting, dragging, adding and arranging.

import {
  applyEdgeChanges,
  applyNodeChanges,
  type Connection,
  type Edge,
  type EdgeChange,
  type NodeChange,
  type ReactFlowInstance,
} from "@xyflow/react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import {
  caseNodeHeight,
  caseNodeWidth,
  conditionNodeHeight,
  layoutCaseGraph,
  layoutFocusNodeIds,
  sharedTerminalExitIds,
  type LayoutGraph,
} from "../../lib/graph/caseGraphLayout";
import { buildWorkflowEdge, workflowEdgeId, type WorkflowGraphNode } from "../../lib/graph/workflowEdges";
import { setEdgeBranch } from "../../lib/editor/caseBuilderOps";
import type { WorkflowEdge, WorkflowPosition } from "../../lib/types";
import type { WorkflowCanvasNodeType } from "./WorkflowCanvasNode";
import { useStableCallback } from "./useStableCallback";
import { toCanvasNode, toFlowEdge } from "./WorkflowGraphCanvas";

export interface CanvasGraph<N extends WorkflowGraphNode> {
  nodes: N[];
  edges: WorkflowEdge[];
  layout: { [key: string]: WorkflowPosition };
}

export interface AddAction<N> {
  label: string;
  icon?: ReactNode;
  disabled?: boolean;
  make: () => N;
}

const ADD_OFFSETS = [
  [0, 0],
  [220, 0],
  [-220, 0],
  [0, 130],
  [0, -130],
  [220, 130],
  [-220, 130],
  [220, -130],
  [-220, -130],
] as const;

/** The first place around `origin` that no drawn node is near. */
function freeSpot(origin: WorkflowPosition, nodes: WorkflowCanvasNodeType[]): WorkflowPosition {
  const near = (p: WorkflowPosition) =>
    nodes.some((n) => Math.abs(n.position.x - p.x) < 170 && Math.abs(n.position.y - p.y) < 90);
  return (
    ADD_OFFSETS.map(([dx, dy]) => ({ x: origin.x + dx, y: origin.y + dy })).find((p) => !near(p)) ?? {
      x: origin.x + 40,
      y: origin.y + 40,
    }
  );
}

export interface GraphCanvasInput<N extends WorkflowGraphNode> {
  graph: CanvasGraph<N>;
  disabled: boolean;
  selectedId: string | null;
  onSelect: (id: string | null) => void;
  onChange: (graph: CanvasGraph<N>) => void;
  canUndo?: boolean;
  canRedo?: boolean;
  onUndo?: () => void;
  onRedo?: () => void;
}

/**
 * What the layout and the edges are drawn from: node ids and kinds, edges and layout. A new
 * object only when one of these changes, so that an edit of a node's text lays out nothing.
 */
function useGraphShape(graph: CanvasGraph<WorkflowGraphNode>): LayoutGraph {
  const last = useRef<{ graph: CanvasGraph<WorkflowGraphNode>; key: string } | null>(null);
  // An edit of a node's fields keeps the edges, the layout and every id and kind: the key stays
  // without being written again.
  const before = last.current?.graph;
  const kept =
    before &&
    before.edges === graph.edges &&
    before.layout === graph.layout &&
    before.nodes.length === graph.nodes.length &&
    before.nodes.every((n, i) => n.id === graph.nodes[i]!.id && n.kind.type === graph.nodes[i]!.kind.type);
  const key = kept
    ? last.current!.key
    : JSON.stringify([graph.nodes.map((n) => [n.id, n.kind.type]), graph.edges, graph.layout]);
  last.current = { graph, key };
  return useMemo(() => {
    const [nodes, edges, layout] = JSON.parse(key) as [[string, string][], WorkflowEdge[], LayoutGraph["layout"]];
    return { nodes: nodes.map(([id, type]) => ({ id, kind: { type } })), edges, layout };
  }, [key]);
}

const sameCanvasNode = (a: WorkflowCanvasNodeType, b: WorkflowCanvasNodeType) =>
  a.position.x === b.position.x &&
  a.position.y === b.position.y &&
  !!a.selected === !!b.selected &&
  a.height === b.height &&
  a.data.label === b.data.label &&
  a.data.kind === b.data.kind &&
  a.data.conclusionStatus === b.data.conclusionStatus;

/**
 * The canvas nodes of the graph at the laid out places. A node that looks as before keeps its
 * object, so the canvas draws again only the nodes that changed; the list itself is kept when
 * none did.
 */
function useCanvasNodes<N extends WorkflowGraphNode>(
  graph: CanvasGraph<N>,
  layout: { [key: string]: WorkflowPosition },
  selectedId: string | null,
) {
  const [canvasNodes, setCanvasNodes] = useState<WorkflowCanvasNodeType[]>([]);
  useEffect(() => {
    setCanvasNodes((previous) => {
      const before = new Map(previous.map((n) => [n.id, n]));
      // A selection made on the canvas (Ctrl+click, Shift+drag) holds while its nodes stay; a node
      // chosen elsewhere (outline, a new node) becomes the only selected one.
      const onCanvas = new Set(previous.filter((n) => n.selected).map((n) => n.id));
      const keep = selectedId !== null && onCanvas.has(selectedId);
      let unchanged = previous.length === graph.nodes.length;
      const next = graph.nodes.map((node, i) => {
        const old = before.get(node.id);
        const made = toCanvasNode(
          node,
          layout[node.id] ?? old?.position ?? { x: 30, y: 30 },
          keep ? onCanvas.has(node.id) : node.id === selectedId,
        );
        const kept = old && sameCanvasNode(old, made) ? old : made;
        if (kept !== previous[i]) unchanged = false;
        return kept;
      });
      return unchanged ? previous : next;
    });
  }, [graph, layout, selectedId]);
  return [canvasNodes, setCanvasNodes] as const;
}

export function useGraphCanvas<N extends WorkflowGraphNode>(props: GraphCanvasInput<N>) {
  const { graph, disabled } = props;
  const flow = useRef<ReactFlowInstance<WorkflowCanvasNodeType, Edge> | null>(null);
  const wrapper = useRef<HTMLDivElement>(null);
  const [outlineOpen, setOutlineOpen] = useState(false);
  const [selectedEdges, setSelectedEdges] = useState<Set<string>>(new Set());
  const graphRef = useRef(graph);
  graphRef.current = graph;

  // Laid out once per change of the graph's shape, not per edit of a node's fields.
  const shape = useGraphShape(graph);
  const layout = useMemo(() => layoutCaseGraph(shape), [shape]);
  const [canvasNodes, setCanvasNodes] = useCanvasNodes(graph, layout, props.selectedId);

  const exits = useMemo(() => new Set(sharedTerminalExitIds(shape)), [shape]);
  const onChange = useStableCallback(props.onChange);
  const onSelect = useStableCallback(props.onSelect);
  const emit = useStableCallback((next: CanvasGraph<N>) => onChange({ ...next, layout: layoutCaseGraph(next) }));
  const onBranchChange = useStableCallback((index: number, branch: boolean | null) => {
    const g = graphRef.current;
    emit({ ...g, edges: setEdgeBranch(g.edges, index, branch) });
  });

  const canvasEdges = useMemo(() => {
    const kinds = new Map(shape.nodes.map((n) => [n.id, n.kind.type]));
    const outCount = new Map<string, number>();
    for (const e of shape.edges) outCount.set(e.from, (outCount.get(e.from) ?? 0) + 1);
    return shape.edges.map((edge, index) =>
      toFlowEdge(edge, index, {
        fromCondition: kinds.get(edge.from) === "condition",
        parallel: (outCount.get(edge.from) ?? 0) > 1,
        sharedTerminal: exits.has(edge.to),
        selected: selectedEdges.has(workflowEdgeId(edge, index)),
        readOnly: disabled,
        onBranchChange,
      }),
    );
  }, [shape, exits, selectedEdges, disabled, onBranchChange]);

  const { frame, pendingCentre, pendingFrame } = useCanvasFraming(flow, graphRef, canvasNodes, layout);

  const clicks = useSelectionClicks(canvasNodes, onSelect);

  const remove = useBatchedRemoval(graphRef, emit);

  const onNodesChange = useStableCallback((changes: NodeChange<WorkflowCanvasNodeType>[]) => {
    const starts = new Set(graph.nodes.filter((n) => n.kind.type === "start").map((n) => n.id));
    const kept = changes.filter((c) => !(c.type === "remove" && starts.has(c.id)));
    setCanvasNodes((nodes) => applyNodeChanges(kept, nodes));
    clicks.note(kept);
    const removed = kept.flatMap((c) => (c.type === "remove" ? [c.id] : []));
    if (removed.length > 0) remove(removed, []);
    for (const change of kept) if (change.type === "select" && change.selected) onSelect(change.id);
  });

  const onEdgesChange = useStableCallback((changes: EdgeChange[]) => {
    const next = applyEdgeChanges(changes, canvasEdges);
    setSelectedEdges(new Set(next.filter((e) => e.selected).map((e) => e.id)));
    const removed = changes.flatMap((c) => (c.type === "remove" ? [c.id] : []));
    if (removed.length > 0) remove([], removed);
  });

  const onConnect = useStableCallback((connection: Connection) => {
    const edge = buildWorkflowEdge(graph.nodes, graph.edges, connection.source, connection.target);
    if (edge) emit({ ...graph, edges: [...graph.edges, edge] });
  });

  const onReconnect = useStableCallback((old: Edge, connection: Connection) => {
    const index = (old.data as { index?: unknown } | undefined)?.index;
    if (typeof index !== "number" || !Number.isInteger(index) || !graph.edges[index]) return;
    const rest = graph.edges.filter((_, i) => i !== index);
    const edge = buildWorkflowEdge(graph.nodes, rest, connection.source, connection.target, graph.edges[index]!.branch);
    if (!edge) return;
    emit({ ...graph, edges: graph.edges.map((e, i) => (i === index ? edge : e)) });
  });

  const onDragStop = useStableCallback((node: WorkflowCanvasNodeType) => {
    onChange({ ...graph, layout: { ...graph.layout, [node.id]: { x: node.position.x, y: node.position.y } } });
  });

  const add = (action: AddAction<N>) => {
    const node = action.make();
    const instance = flow.current;
    const rect = wrapper.current?.querySelector(".workspace-flow-surface")?.getBoundingClientRect();
    const centre =
      instance && rect && rect.width > 0
        ? instance.screenToFlowPosition({ x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 })
        : { x: 0, y: 0 };
    const spot = freeSpot({ x: centre.x - 95, y: centre.y - 40 }, canvasNodes);
    pendingCentre.current = node.id;
    onChange({ ...graph, nodes: [...graph.nodes, node], layout: { ...graph.layout, [node.id]: spot } });
    onSelect(node.id);
  };

  const arrange = () => {
    const forced = layoutCaseGraph(graph, { force: true });
    const same =
      Object.keys(forced).length === Object.keys(graph.layout).length &&
      Object.entries(forced).every(([id, p]) => graph.layout[id]?.x === p.x && graph.layout[id]?.y === p.y);
    if (same) requestAnimationFrame(() => frame(350));
    else pendingFrame.current = true;
    onChange({ ...graph, layout: forced });
  };

  useUndoShortcuts(disabled, props);
  const { startDragging, stopDragging } = useConnectionDragging();

  const onInit = useStableCallback((instance: ReactFlowInstance<WorkflowCanvasNodeType, Edge>) => {
    flow.current = instance;
    requestAnimationFrame(() => frame(0));
  });

  return {
    state: { wrapper, outlineOpen, canvasNodes, canvasEdges },
    actions: {
      toggleOutline: () => setOutlineOpen((v) => !v),
      onInit,
      onNodesChange,
      onNodeClick: clicks.onNodeClick,
      onEdgesChange,
      onConnect,
      onReconnect,
      onDragStop,
      add,
      arrange,
      startDragging,
      stopDragging,
    },
  };
}

// Framing: the graph's focus at first sight and after arranging, and a new node centred once drawn.
function useCanvasFraming<N extends WorkflowGraphNode>(
  flow: RefObject<ReactFlowInstance<WorkflowCanvasNodeType, Edge> | null>,
  graphRef: RefObject<CanvasGraph<N>>,
  canvasNodes: WorkflowCanvasNodeType[],
  layout: { [key: string]: WorkflowPosition },
) {
  /** The node to centre on once it is drawn. */
  const pendingCentre = useRef<string | null>(null);
  /** Whether to frame the graph once its arranged layout is drawn. */
  const pendingFrame = useRef(false);
  const frame = useCallback(
    (duration: number) => {
      const instance = flow.current;
      if (!instance) return;
      const g = graphRef.current;
      const focus = new Set(layoutFocusNodeIds(g));
      const nodes = instance.getNodes();
      let chosen = nodes.filter((n) => focus.has(n.id));
      if (chosen.length === 0) chosen = nodes;
      if (chosen.length === nodes.length) {
        void instance.fitView({ padding: 0.16, duration, maxZoom: 1 });
        return;
      }
      const minX = Math.min(...chosen.map((n) => n.position.x));
      const minY = Math.min(...chosen.map((n) => n.position.y));
      const maxX = Math.max(...chosen.map((n) => n.position.x + caseNodeWidth));
      const maxY = Math.max(
        ...chosen.map((n) => n.position.y + (n.data.kind === "condition" ? conditionNodeHeight : caseNodeHeight)),
      );
      void instance.setCenter((minX + maxX) / 2, (minY + maxY) / 2, { zoom: 0.8, duration });
    },
    [flow, graphRef],
  );

  useEffect(() => {
    const instance = flow.current;
    if (!instance) return;
    if (pendingFrame.current) {
      pendingFrame.current = false;
      requestAnimationFrame(() => frame(350));
    }
    const centre = pendingCentre.current;
    const position = centre ? layout[centre] : undefined;
    if (centre && position) {
      pendingCentre.current = null;
      const zoom = Math.max(instance.getZoom(), 1);
      requestAnimationFrame(() => void instance.setCenter(position.x + 95, position.y + 40, { zoom, duration: 350 }));
    }
  }, [flow, canvasNodes, layout, frame]);
  return { frame, pendingCentre, pendingFrame };
}

// A deletion reaches the canvas as edge removals and then node removals in one go: they are
// gathered and become one change, so that one Delete is one step of the undo history.
function useBatchedRemoval<N extends WorkflowGraphNode>(
  graphRef: RefObject<CanvasGraph<N>>,
  emit: (graph: CanvasGraph<N>) => void,
) {
  const removal = useRef<{ nodes: Set<string>; edges: Set<string> } | null>(null);
  return (nodes: string[], edges: string[]) => {
    if (!removal.current) {
      removal.current = { nodes: new Set(), edges: new Set() };
      queueMicrotask(() => {
        const gone = removal.current!;
        removal.current = null;
        const g = graphRef.current;
        emit({
          nodes: g.nodes.filter((n) => !gone.nodes.has(n.id)),
          edges: g.edges.filter(
            (e, i) => !gone.edges.has(workflowEdgeId(e, i)) && !gone.nodes.has(e.from) && !gone.nodes.has(e.to),
          ),
          layout: Object.fromEntries(Object.entries(g.layout).filter(([id]) => !gone.nodes.has(id))),
        });
      });
    }
    for (const id of nodes) removal.current.nodes.add(id);
    for (const id of edges) removal.current.edges.add(id);
  };
}

/** Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y outside text fields undo and redo on the canvas. */
function useUndoShortcuts(
  disabled: boolean,
  props: Pick<GraphCanvasInput<WorkflowGraphNode>, "canUndo" | "canRedo" | "onUndo" | "onRedo">,
) {
  useEffect(() => {
    if (disabled) return;
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      const target = event.target as HTMLElement | null;
      if (
        target &&
        (target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true'], [role='combobox']") ||
          target.isContentEditable)
      )
        return;
      const key = event.key.toLowerCase();
      if (key === "z" && event.shiftKey) {
        if (props.canRedo) props.onRedo?.();
      } else if (key === "z") {
        if (props.canUndo) props.onUndo?.();
      } else if (key === "y") {
        if (props.canRedo) props.onRedo?.();
      } else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [disabled, props]);
}

const startDragging = () => {
  window.getSelection()?.removeAllRanges();
  document.body.classList.add("vessamond-connection-dragging");
};
const stopDragging = () => document.body.classList.remove("vessamond-connection-dragging");

/** While a connection is dragged, the page's text is not selected. */
function useConnectionDragging() {
  useEffect(() => {
    const clear = () => document.body.classList.remove("vessamond-connection-dragging");
    const cancelSelection = (event: Event) => {
      if (document.body.classList.contains("vessamond-connection-dragging")) event.preventDefault();
    };
    window.addEventListener("pointerup", clear);
    window.addEventListener("blur", clear);
    document.addEventListener("selectstart", cancelSelection);
    return () => {
      window.removeEventListener("pointerup", clear);
      window.removeEventListener("blur", clear);
      document.removeEventListener("selectstart", cancelSelection);
      clear();
    };
  }, []);
  return { startDragging, stopDragging };
}

// A Ctrl+click on a selected node takes it out of the selection before the click arrives; the
// click then shows the newest node still selected, or none.
function useSelectionClicks(canvasNodes: WorkflowCanvasNodeType[], onSelect: (id: string | null) => void) {
  const unselected = useRef<{ ids: Set<string>; left: string | null }>({ ids: new Set(), left: null });
  const canvasNodesRef = useRef(canvasNodes);
  canvasNodesRef.current = canvasNodes;
  const note = (changes: NodeChange<WorkflowCanvasNodeType>[]) => {
    if (!changes.some((c) => c.type === "select")) return;
    const left = applyNodeChanges(changes, canvasNodesRef.current).filter((n) => n.selected);
    unselected.current = {
      ids: new Set(changes.flatMap((c) => (c.type === "select" && !c.selected ? [c.id] : []))),
      left: left[left.length - 1]?.id ?? null,
    };
  };
  const onNodeClick = useCallback(
    (id: string) => {
      const { ids, left } = unselected.current;
      unselected.current = { ids: new Set(), left: null };
      onSelect(ids.has(id) ? left : id);
    },
    [onSelect],
  );
  return { note, onNodeClick };
}
