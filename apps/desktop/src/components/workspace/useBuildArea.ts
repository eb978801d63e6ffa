// The build area's back-end calls: a new baseline, case or scenario (then opened), and the delete
// of chosen cases.

import { attempt } from "../../lib/errors";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspace } from "./WorkspaceContext";

export function useBuildArea(onSelect: (id: string | null) => void) {
  const { refresh, reportError } = useWorkspace();
  const createThenOpen = async (create: () => Promise<{ id: string }>) => {
    await attempt(async () => {
      const created = await create();
      await refresh();
      onSelect(created.id);
    }, reportError);
  };
  return {
    createBaseline: () =>
      createThenOpen(() => workspaceBackend.createProjectBaseline({ name: "未命名项目基线", description: "" })),
    createCase: () => createThenOpen(() => workspaceBackend.createCase({ name: "未命名核例", description: "" })),
    createScenario: () =>
      createThenOpen(() => workspaceBackend.createScenario({ name: "未命名测试场景", description: "" })),
    deleteCases: async (ids: string[]) => {
      await workspaceBackend.deleteCases({ caseIds: ids });
      await refresh();
    },
  };
}
