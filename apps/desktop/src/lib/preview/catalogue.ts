import type { OperationDescriptor, ValueSchema, ValueType } from "../types";
import { BUILTIN_OPERATIONS } from "../operations.generated";

export function schema(valueType: ValueType, title: string, required = true): ValueSchema {
  return { value_type: valueType, title, description: "", required, default: null, secret: false };
}

const byIdThenVersion = (a: OperationDescriptor, b: OperationDescriptor) =>
  a.id < b.id ? -1 : a.id > b.id ? 1 : a.version - b.version;

/** The catalogue in the back end's order: by id (code units, as bytes for these ASCII ids), then version. */
export function inCatalogueOrder(list: OperationDescriptor[]): OperationDescriptor[] {
  return [...list].sort(byIdThenVersion);
}

/** The built-in operations as the back end describes and orders them, each a copy of its own. */
export function builtInCatalogue(): OperationDescriptor[] {
  return inCatalogueOrder(BUILTIN_OPERATIONS.map((o) => structuredClone(o.descriptor)));
}
